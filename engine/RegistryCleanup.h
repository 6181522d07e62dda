#pragma once
// The maker's registry keys, for the machine in both views' paths and for every user hive.
#include <string>
#include <vector>

#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

std::vector<std::wstring> BuildRegistryList();
const wchar_t* RegistryRootName(RegRoot root);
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
// Opens root\path one key at a time, each as itself: a registry link on the way, the last key's
// included, is not followed (kErrorFileNotFound, and linkAt names it).
Win32Error OpenKeyWithoutLinks(IRegistry& registry, RegRoot root, const std::wstring& path, std::uint32_t access,
                               std::unique_ptr<IRegKey>& out, std::wstring& linkAt);
struct RegistryKeysLeft {
  std::vector<std::wstring> keys;        // full paths
  std::vector<std::wstring> unreadable;  // a line for each key whose subkeys could not be read to the end
};
// The keys a run deletes that are there now, looked for as the run looks for them.
RegistryKeysLeft FindRegistryKeysLeft(CleanupContext& ctx, const std::vector<std::wstring>& registryList);
// The same for one hive below HKEY_USERS.
std::vector<std::wstring> FindUserHiveKeysLeft(CleanupContext& ctx, const std::wstring& hive,
                                               const std::vector<std::wstring>& registryList);

}  // namespace kdc
