#pragma once
// Which of the maker's files and folders a run removes: the file list, its producers and the
// removal pass.
#include <string>

#include "engine/CleanupContext.h"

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

}  // namespace kdc
