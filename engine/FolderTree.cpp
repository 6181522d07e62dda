#include "engine/TargetCatalogue.h"

#include <vector>

#include "engine/PeExports.h"

namespace kdc {
namespace {

bool IsDots(const std::wstring& name) { return name == L"." || name == L".."; }

void AppendTree(IFileSystem& files, const std::wstring& folder, const std::wstring& suffix, std::wstring& out);

// A folder's content, then the folder. A link is only named: entering it would list, and later
// delete, whatever it points to.
void AppendFolder(IFileSystem& files, const std::wstring& full, std::uint32_t attributes, const std::wstring& suffix,
                  std::wstring& out) {
  if (!(attributes & kFileAttributeReparsePoint)) AppendTree(files, full, suffix, out);
  out += full + L"=\n";
}

void AppendTree(IFileSystem& files, const std::wstring& folder, const std::wstring& suffix, std::wstring& out) {
  std::vector<FindEntry> entries;
  if (!files.FindEntries(folder + L"\\*.*", entries)) return;
  for (const auto& entry : entries) {
    if (IsDots(entry.name)) continue;
    const std::wstring full = folder + L"\\" + entry.name;
    if (entry.attributes & kFileAttributeDirectory) {
      AppendFolder(files, full, entry.attributes, suffix, out);
      continue;
    }
    out += full;
    if (ExportsDllUnregisterServer(files, full)) out += L"*";
    out += suffix + L"\n";
  }
}

}  // namespace

std::wstring ListFolderTree(IFileSystem& files, const std::wstring& folder, const std::wstring& suffix) {
  const std::uint32_t attributes = files.GetAttributes(folder);
  std::wstring out;
  if (attributes == kInvalidFileAttributes || (attributes & kFileAttributeReparsePoint)) return out;
  AppendTree(files, folder, suffix, out);
  return out;
}

std::wstring ListMatchingFolders(IFileSystem& files, const std::wstring& parent, const std::wstring& pattern,
                                 const std::wstring& suffix) {
  std::vector<FindEntry> entries;
  std::wstring out;
  if (!files.FindEntries(parent + pattern, entries)) return out;
  for (const auto& entry : entries) {
    if (IsDots(entry.name) || !(entry.attributes & kFileAttributeDirectory)) continue;
    AppendFolder(files, parent + L"\\" + entry.name, entry.attributes, suffix, out);
  }
  return out;
}

}  // namespace kdc
