#pragma once
// Every user's profile on the PC, and the maker's data in each: a run elevated over an ordinary
// user's shoulder, or as SYSTEM, would otherwise only see the running account's own AppData.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

// The name below HKEY_USERS under which the run loads a user's hive: the prefix and the SID (the
// classes hive adds "_Classes").
inline constexpr wchar_t kOwnHivePrefix[] = L"KestrovanCleaner_";
std::wstring OwnHiveName(const std::wstring& sid);

// A user's hive file loaded under a name of the run's own for as long as this lives. Every key
// opened in it must be closed before it ends: a hive with a key open cannot be unloaded. It is
// marked for the next start's repair from before the load until it is unloaded.
class LoadedHive {
 public:
  LoadedHive(CleanupContext& ctx, std::wstring name, const std::wstring& file);
  ~LoadedHive() { Unload(); }
  LoadedHive(const LoadedHive&) = delete;
  LoadedHive& operator=(const LoadedHive&) = delete;
  Win32Error LoadError() const { return error_; }
  const std::wstring& Name() const { return name_; }
  // A user signing in while their hive is loaded here would get a temporary profile: it goes as
  // soon as it has been cleaned.
  Win32Error Unload();

 private:
  CleanupContext& ctx_;
  std::wstring name_;
  Win32Error error_ = kErrorSuccess;
  bool unloaded_ = false;
};

// Whether the SID is a person's account: a local or domain account (S-1-5-21-...) or a cloud
// account (S-1-12-1-...); not SYSTEM, the service accounts, nor the Default profile.
bool IsUserSid(const std::wstring& sid);

// Expands the variables a profile's paths are written with: %USERPROFILE% as the profile's own
// folder (never the running account's), %SystemDrive%, %SystemRoot% and %windir% from the Windows
// folder. False for any other variable or an unclosed one.
bool ExpandProfileText(const std::wstring& text, const std::wstring& profileFolder, const std::wstring& windowsFolder,
                       std::wstring& out);

// Whether a path names a share on another computer (\\server\share\...): not this PC by any of its
// names (computerNames), not localhost, no address literal, no "\\?\" or "\\.\" form, no web folder
// ("server@port"), and no drive's administrative share (C$) or ADMIN$, which is no user's own folder.
bool IsOtherComputerShare(const std::wstring& path, const std::vector<std::wstring>& computerNames);

// The user profiles of ProfileList, each with the AppData folders its own hive names (defaults
// below the profile when its hive names none). A profile that cannot be cleaned safely is left out
// with a line saying why.
std::vector<UserProfile> ListUserProfiles(CleanupContext& ctx);

// The maker's data in every profile: its AppData and roaming folders as the current user's stages
// list them, and the VirtualStore copies of the run's Program Files and Windows-folder targets.
// Folders the run already lists are not listed again. One line per profile.
// The profiles go into the job, for the registry stage.
void AddProfileTargets(CleanupContext& ctx, CleanupJob& job);

// The registry of each profile whose hive is not loaded: its NTUSER.DAT and UsrClass.dat, checked
// (no link, one name, where the profile really is), loaded under the run's own names below
// HKEY_USERS, cleaned as a loaded hive is, and unloaded, also when the cleaning fails. A hive that
// cannot be loaded gives a line and the run goes on. (Loaded hives are cleaned where they are.)
void CleanProfileHives(CleanupContext& ctx, CleanupJob& job);
// The maker's keys left in the hives of those profiles, loaded to be looked at.
std::vector<std::wstring> FindProfileHiveKeysLeft(CleanupContext& ctx, const CleanupJob& job);

// One hive of a profile Windows has not loaded (the user's own, or with classes their classes hive),
// checked and loaded under the run's own name as CleanProfileHives loads it, for as long as out
// lives. kErrorFileNotFound when Windows has it loaded or the profile is not one the run cleans.
Win32Error LoadSignedOutHive(CleanupContext& ctx, const UserProfile& profile, bool classes,
                             std::optional<LoadedHive>& out);

}  // namespace kdc
