#pragma once
// Which of the maker's files and folders a run removes: the file list, its producers and the
// removal pass.
#include <string>

#include "engine/CleanupContext.h"
#include "engine/FileRemoval.h"
#include "engine/NumberPatterns.h"

namespace kdc {

std::wstring FindModelFolders(CleanupContext& ctx);
std::wstring BuildAppDataFileList(CleanupContext& ctx, const std::wstring& localAppData);
std::wstring BuildProgramDataFileList(CleanupContext& ctx, const std::wstring& programData);
std::wstring BuildDriverFileList(CleanupContext& ctx, const std::wstring& modelCode);
std::wstring BuildProfileFileList(CleanupContext& ctx, const std::wstring& productName);
std::wstring BuildCommonFileList(CleanupContext& ctx);
std::wstring BuildButtonManagerFileList(CleanupContext& ctx);
void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName,
                   const std::wstring& fileList);
// The same pass with a chosen way of expanding number patterns (benchmarks compare the two).
void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName,
                   const std::wstring& fileList, PatternExpansion expansion);

// The entries of a folder's whole tree, deepest first, each folder right after its content. Files
// carry "*" when they are COM servers this process could load, then the suffix; folders carry "=".
// A link (junction, symbolic link, mount point) is listed as itself and never entered.
std::wstring ListFolderTree(IFileSystem& files, const std::wstring& folder, const std::wstring& suffix);
// The trees of the folders directly under parent whose names match pattern ("\\Name*").
std::wstring ListMatchingFolders(IFileSystem& files, const std::wstring& parent, const std::wstring& pattern,
                                 const std::wstring& suffix);

// One entry's markers taken off its path: "?", "*", "+", "=" in that order, each only when its
// first occurrence is not the entry's first character.
std::wstring DecodeMarkers(std::wstring entry, RemoveOptions& options);

}  // namespace kdc
