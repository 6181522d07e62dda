#pragma once
// Which of the maker's files and folders a run removes: the file list and its producers.
// Tests: native/TargetCatalogueTest.cpp, native/LinkSwapTest.cpp, native/RemovalPassTest.cpp,
//  native/TrustTest.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/Context.h"
#include "engine/targets/FileList.h"

namespace kdc {

// The names of the model folders in the maker's Program Files folder that hold their model's
// driver information file and only administrators can change.
std::vector<std::wstring> FindModelFolders(CleanupContext& ctx);
FileList BuildAppDataFileList(CleanupContext& ctx, const std::wstring& localAppData);
FileList BuildProgramDataFileList(CleanupContext& ctx, const std::wstring& programData);
FileList BuildDriverFileList(CleanupContext& ctx, const std::wstring& modelCode);
FileList BuildProfileFileList(CleanupContext& ctx, const std::wstring& productName);
FileList BuildCommonFileList(CleanupContext& ctx);
FileList BuildButtonManagerFileList(CleanupContext& ctx);
// The maker's data folders directly under a roaming AppData folder.
FileList BuildRoamingDataFileList(CleanupContext& ctx, const std::wstring& roamingAppData);
// A folder below a user's folders with everything in it, when it is there and no link; nothing in
// it is ever unregistered.
FileList BuildUserFolderList(CleanupContext& ctx, const std::wstring& folder);

// A model's file name: the product data writes the model code as "<code>".
std::wstring ForModel(std::wstring_view name, const std::wstring& code);

// Whether a product's display name can stand as one folder or file name in its profile paths.
bool IsUsableProfileName(const std::wstring& name);

}  // namespace kdc
