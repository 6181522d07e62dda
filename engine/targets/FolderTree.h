#pragma once
// Folder walks that list what a removal pass deletes.
// Tests: native/TargetCatalogueTest.cpp, win32/win_file_removal_test.cpp.
#include <string>

#include "engine/targets/FileList.h"
#include "platform/FileSystem.h"

namespace kdc {

// Whether a folder walk may mark the COM servers it finds for unregistration. Never below a folder
// an ordinary user can write to: unregistering loads the library, which would run that user's code
// with the run's rights.
enum class WalkedLibraries { MayUnregister, NeverUnregister };

// The entries of a folder's whole tree, deepest first, each folder right after its content. Files
// get fileOptions, and Unregister as well when they are COM servers this process could load and
// libraries allows it; folders are IsFolder. A link (junction, symbolic link, mount point) is
// listed as itself and never entered. Every name is taken literally: one that no path can reach
// (EndTrimmedInPaths) is listed as unreachable, and a folder so named is not entered.
FileList ListFolderTree(IFileSystem& files, const std::wstring& folder, RemoveOptions fileOptions,
                        WalkedLibraries libraries);
// The trees of the folders directly under parent whose names match pattern ("\\Name*").
FileList ListMatchingFolders(IFileSystem& files, const std::wstring& parent, const std::wstring& pattern,
                             RemoveOptions fileOptions, WalkedLibraries libraries);

}  // namespace kdc
