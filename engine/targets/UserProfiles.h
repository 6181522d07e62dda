#pragma once
// Every user's profile on the PC, and the maker's data in each: a run elevated over an ordinary
// user's shoulder, or as SYSTEM, would otherwise only see the running account's own AppData.
// Tests: native/UserProfilesTest.cpp, native/UserProfilesHostileTest.cpp,
//  win32/win_user_profiles_test.cpp, native/InterruptedRunTest.cpp.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup/RepairMarks.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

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

// One hive of a profile Windows has not loaded (the user's own, or with classes their classes hive),
// checked and loaded under the run's own name as CleanProfileHives loads it, for as long as out
// lives. kErrorFileNotFound when Windows has it loaded or the profile is not one the run cleans.
Win32Error LoadSignedOutHive(CleanupContext& ctx, const UserProfile& profile, bool classes,
                             std::optional<LoadedHive>& out);

// Runs visit on each hive of the profiles that Windows has not loaded (the user's own and their
// classes hive), checked as LoadSignedOutHive checks it, loaded under the run's own name for the
// visit and unloaded after it. say: whether lines tell what could not be loaded or unloaded.
void ForEachUnloadedHive(CleanupContext& ctx, const std::vector<UserProfile>& profiles, bool say,
                         const std::function<void(const UserProfile&, const std::wstring&)>& visit);

}  // namespace kdc
