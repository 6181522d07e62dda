#include "engine/targets/DriverFiles.h"

#include <algorithm>

#include "engine/safety/WindowsFolders.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/FolderTree.h"
#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

struct SystemFileRow {
  const wchar_t* ending;  // after the model code
  RemoveOptions options;
};

// Every row takes ownership first; the unregistration of the COM-server rows is fixed, not tested.
constexpr SystemFileRow kSystemFileRows[] = {
    {L".dll", kTakeOwnership},
    {L"CI.dll", kTakeOwnership},
    {L"WIAT.dll", kUnregisterAndTakeOwnership},
    {L"WUI.dll", kUnregisterAndTakeOwnership},
    {L"STI.dll", kUnregisterAndTakeOwnership},
    {L"W.dll", kUnregisterAndTakeOwnership},
    {L".drv", kUnregisterAndTakeOwnership},
};

// Below the Windows folder, which only administrators can write to, so its libraries may be loaded.
void AppendTwainFolder(IFileSystem& files, const std::wstring& folder, FileList& out) {
  if (files.GetAttributes(folder) == kInvalidFileAttributes) return;
  out += ListFolderTree(files, folder, kTakeOwnership, WalkedLibraries::MayUnregister);
  if (files.GetAttributes(folder) != kInvalidFileAttributes) out.Add(folder, kFolder);
}

void AppendSystemFiles(IFileSystem& files, const std::wstring& folder, const std::wstring& code, FileList& out) {
  for (const auto& row : kSystemFileRows) {
    const std::wstring path = folder + L"\\" + code + row.ending;
    if (files.GetAttributes(path) != kInvalidFileAttributes) out.Add(path, row.options);
  }
}

}  // namespace

std::vector<std::wstring> SystemFileNames(const std::wstring& modelCode) {
  std::vector<std::wstring> names;
  for (const auto& row : kSystemFileRows) names.push_back(modelCode + row.ending);
  return names;
}

FileList BuildWindowsDriverFileList(CleanupContext& ctx, const std::wstring& modelCode) {
  IFileSystem& files = ctx.os.files;
  FileList out;
  std::wstring windows;
  if (!GetWindowsFolder(ctx.os.folders, windows)) {
    ctx.status.QueueStatusLine(L"Could not get \"Windows\" directory.\n");
  } else {
    AppendTwainFolder(files, windows + L"\\twain_32\\" + modelCode, out);
    AppendTwainFolder(files, windows + L"\\twain_64\\" + modelCode, out);
  }
  std::wstring system, system32;
  if (!GetSystemFolder(ctx.os.folders, system))
    ctx.status.QueueStatusLine(L"Could not get \"System32\" directory.\n");
  else
    AppendSystemFiles(files, system, modelCode, out);
  if (IsWow64Windows(ctx.os.folders, &system32) && !system32.empty())
    AppendSystemFiles(files, system32, modelCode, out);
  return out;
}

void AddTableCodeTargets(CleanupContext& ctx, CleanupJob& job) {
  // Only an installed model's own targets are known to be listed already. A code that merely shows
  // up in some path (a user's settings file, a longer code) says nothing about its TWAIN folder,
  // system libraries or registry key. Folder names compare as Windows compares them, without case.
  std::vector<std::wstring> installed;
  for (const auto& model : job.InstalledModels) installed.push_back(ToUpperAscii(model));
  for (const auto& entry : product::ModelCodeTable) {
    const std::wstring code(entry);
    if (std::find(installed.begin(), installed.end(), ToUpperAscii(code)) != installed.end()) continue;
    job.FileList += BuildDriverFileList(ctx, code);
    job.RegistryList.push_back(code);
  }
}

}  // namespace kdc
