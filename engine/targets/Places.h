#pragma once
// The places the cleaner owns, built once from the product data: the maker's keys of the machine
// and of each user's hive, the registration keys of a product Windows Installer cannot uninstall,
// and the files and folders a backup may name. The registry stage cleans these keys, the check
// after the run looks in them, and the restore puts back nothing outside them.
// Tests: native/RestoreTest.cpp, native/RegistryCleanupTest.cpp, native/UndoHostileTest.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup/Manifest.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"
#include "platform/PathText.h"
#include "platform/Registry.h"

namespace kdc {

// A key below which the run deletes: the listed names below the maker's keys of the machine (both
// views) and of every user, or the product-line keys below a user's maker and brand keys.
struct RegistryPlace {
  RegRoot root;
  std::wstring hive;  // the subkey of HKEY_USERS; empty for the machine
  std::wstring_view key;
  bool productLines;
  std::wstring Path() const { return hive.empty() ? std::wstring(key) : JoinPath(hive, key); }
};

// The machine's: the maker's keys in both views.
std::vector<RegistryPlace> MachineRegistryPlaces();
// A user's hive: the maker's keys in both views' paths and the brand's key; in a classes hive, the
// copies Windows made of the machine's maker keys for an old program that wrote to them.
void AddHivePlaces(const std::wstring& hive, std::vector<RegistryPlace>& places);
// The machine's places and every loaded hive's. usersError: why HKEY_USERS could not be listed to its end, or
// kErrorSuccess.
std::vector<RegistryPlace> RegistryPlaces(CleanupContext& ctx, Win32Error& usersError);

// Whether a key name is one of the maker's product lines, which the brand's key also holds.
bool IsProductLineName(const std::wstring& name);

// Whether a key (its full path) lies below one of the maker's places or is a registration key
// the run deletes for a product Windows Installer cannot uninstall: a key a backup may name.
bool IsOwnedKey(const std::wstring& fullPath);

// Where the cleaner removes files and folders, and which registry keys, as this machine names them
// now: what a backup may name. Users' places are those of the profiles the run would clean.
class CleanedPlaces {
 public:
  // modelCodes: besides the maker's table, the codes of model folders the backup names (an
  // installed model's code is its folder's name, which is gone once the run has removed it).
  CleanedPlaces(CleanupContext& ctx, const std::vector<std::wstring>& modelCodes);
  bool HoldsFile(const std::wstring& path) const;
  bool HoldsKey(const std::wstring& fullPath) const { return IsOwnedKey(fullPath); }
  // The profiles the run would clean, as it lists them.
  const std::vector<UserProfile>& Profiles() const { return profiles_; }

 private:
  std::vector<UserProfile> profiles_;
  std::vector<std::wstring> namePrefixes_;  // a name beginning so, and everything below it
  std::vector<std::wstring> atOrBelow_;     // these folders and everything below them
  std::vector<std::wstring> files_;         // exactly these files
};

// The model codes a backup names through the model folders' driver information files below the
// maker's Program Files folders ("...\\Kestrovan\\<code>\\Drivers\\<code>.inf").
std::vector<std::wstring> ModelCodesNamedBy(CleanupContext& ctx, const BackupManifest& manifest);

}  // namespace kdc
