#pragma once
// Which of the maker's files and folders a run removes: the file list, its producers and the
// removal pass.
#include <string>

#include "engine/CleanupContext.h"
#include "engine/FileList.h"
#include "engine/NumberPatterns.h"

namespace kdc {

std::wstring FindModelFolders(CleanupContext& ctx);
FileList BuildAppDataFileList(CleanupContext& ctx, const std::wstring& localAppData);
FileList BuildProgramDataFileList(CleanupContext& ctx, const std::wstring& programData);
FileList BuildDriverFileList(CleanupContext& ctx, const std::wstring& modelCode);
FileList BuildProfileFileList(CleanupContext& ctx, const std::wstring& productName);
FileList BuildCommonFileList(CleanupContext& ctx);
FileList BuildButtonManagerFileList(CleanupContext& ctx);
void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList);
// The same pass with a chosen way of expanding number patterns (benchmarks compare the two).
void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion);

// Whether a folder walk may mark the COM servers it finds for unregistration. Never below a folder
// an ordinary user can write to: unregistering loads the library, which would run that user's code
// with the run's rights.
enum class WalkedLibraries { MayUnregister, NeverUnregister };

// The entries of a folder's whole tree, deepest first, each folder right after its content. Files
// get fileOptions, and Unregister as well when they are COM servers this process could load and
// libraries allows it; folders are IsFolder. A link (junction, symbolic link, mount point) is
// listed as itself and never entered. Every name is taken literally.
FileList ListFolderTree(IFileSystem& files, const std::wstring& folder, RemoveOptions fileOptions,
                        WalkedLibraries libraries);
// The trees of the folders directly under parent whose names match pattern ("\\Name*").
FileList ListMatchingFolders(IFileSystem& files, const std::wstring& parent, const std::wstring& pattern,
                             RemoveOptions fileOptions, WalkedLibraries libraries);

// Whether a product's display name can stand as one folder or file name in its profile paths.
bool IsUsableProfileName(const std::wstring& name);

}  // namespace kdc
