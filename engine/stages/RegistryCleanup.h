#pragma once
// The maker's registry keys, for the machine in both views' paths and for every user hive.
// Tests: native/RegistryCleanupTest.cpp, win32/win_registry_names_test.cpp,
//  native/RunBackupTest.cpp, win32/win_registry_test.cpp.
#include <string>
#include <vector>

#include "engine/formats/RegistryNames.h"
#include "engine/run/Context.h"
#include "engine/safety/RegistryLinks.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

std::vector<std::wstring> BuildRegistryList();
void CleanRegistry(CleanupContext& ctx, CleanupJob& job);
// The places CleanRegistry cleans in each user's hive, for one hive below HKEY_USERS (one the run
// loaded itself); in a classes hive ("..._Classes") also the VirtualStore copies of the maker's keys.
// Every handle is closed when it returns.
void CleanUserHive(CleanupContext& ctx, const std::wstring& hive, const std::vector<std::wstring>& registryList);
// Deletes each listed name that is a direct subkey of root\path, with everything below it. No
// registry link on the way to root\path is followed.
void DeleteRegistryList(CleanupContext& ctx, RegRoot root, const std::wstring& path,
                        const std::vector<std::wstring>& registryList);
// Deletes every subkey of HKEY_USERS\userPath whose name holds a product-line name.
void DeleteProductLineKeys(CleanupContext& ctx, const std::wstring& userPath);
// Deletes parent\name with everything below it, children first; the first key that cannot go ends
// it (kErrorFileNotFound when parent\name is not there). fullPath names parent\name in the line of
// a registry link, which goes as itself.
Win32Error DeleteRegistrySubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name,
                                 const std::wstring& fullPath);
// Deletes parent\name with its whole subtree; on success queues the line and counts one action.
// target is the key's full path, for the run's record. Every key is opened by its whole name as
// itself and deleted through its own handle: a registry link goes as itself, with a line of its
// own (instead of line when it is parent\name itself), and what it points to stays.
bool DeleteRegistryTree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name, const std::wstring& line,
                        const std::wstring& target);
struct RegistryKeysLeft {
  std::vector<std::wstring> keys;        // full paths
  std::vector<std::wstring> unreadable;  // a line for each key whose subkeys could not be read to the end
};
// The keys a run deletes that are there now, looked for as the run looks for them.
RegistryKeysLeft FindRegistryKeysLeft(CleanupContext& ctx, const std::vector<std::wstring>& registryList);
// The same for one hive below HKEY_USERS.
std::vector<std::wstring> FindUserHiveKeysLeft(CleanupContext& ctx, const std::wstring& hive,
                                               const std::vector<std::wstring>& registryList);

// The registry of each profile whose hive is not loaded: its NTUSER.DAT and UsrClass.dat, checked
// (no link, one name, where the profile really is), loaded under the run's own names below
// HKEY_USERS, cleaned as a loaded hive is, and unloaded, also when the cleaning fails. A hive that
// cannot be loaded gives a line and the run goes on. (Loaded hives are cleaned where they are.)
void CleanProfileHives(CleanupContext& ctx, CleanupJob& job);
// The maker's keys left in the hives of those profiles, loaded to be looked at.
std::vector<std::wstring> FindProfileHiveKeysLeft(CleanupContext& ctx, const CleanupJob& job);


}  // namespace kdc
