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
// Deletes each listed name that is a direct subkey of root\path, with everything below it.
void DeleteRegistryList(CleanupContext& ctx, RegRoot root, const std::wstring& path,
                        const std::vector<std::wstring>& registryList);
// Deletes every subkey of HKEY_USERS\userPath whose name holds a product-line name.
void DeleteProductLineKeys(CleanupContext& ctx, const std::wstring& userPath);
// Deletes parent\name with everything below it, children first; the first key that cannot go ends
// it (kErrorFileNotFound when parent\name is not there).
Win32Error DeleteRegistrySubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name);
// Deletes parent\name with its whole subtree; on success queues the line and counts one action.
// target is the key's full path, for the run's record.
bool DeleteRegistryTree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name, const std::wstring& line,
                        const std::wstring& target);
// The full paths of the keys a run deletes that are there now, looked for as the run looks for them.
std::vector<std::wstring> FindRegistryKeysLeft(CleanupContext& ctx, const std::vector<std::wstring>& registryList);

}  // namespace kdc
