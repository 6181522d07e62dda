/*
 * Turns folders on disk into removal entries by a depth-first walk. Both entry points pack their
 * settings and an output list into a Walk; AppendTree and AppendFolder then call each other down
 * the tree and append to that one list. The order matters to whoever deletes from it: a folder has
 * to be empty before it can go, so its entry follows those of its content.
 */
#include "engine/targets/FolderTree.h"

#include <vector>

#include "engine/formats/PeExports.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// Holds references, so it must not outlive the call whose list it fills.
struct Walk {
  IFileSystem& files;
  RemoveOptions fileOptions;
  WalkedLibraries libraries;
  FileList& out;
};

void AppendTree(const Walk& walk, const std::wstring& folder);

// A folder's content, then the folder. A link is only named: entering it would list, and later
// delete, whatever it points to. A folder whose name a path cannot reach is not entered either:
// every path below it would name another folder.
void AppendFolder(const Walk& walk, const std::wstring& full, std::uint32_t attributes) {
  if (EndTrimmedInPaths(full)) {
    walk.out.AddUnreachable(full, kFolder);
    return;
  }
  if (!(attributes & kFileAttributeReparsePoint)) AppendTree(walk, full);
  walk.out.Add(full, kFolder);
}

void AppendTree(const Walk& walk, const std::wstring& folder) {
  std::vector<FindEntry> entries;
  // A folder that cannot be listed adds no content, yet AppendFolder still adds the folder itself.
  if (!walk.files.FindEntries(folder + L"\\*.*", entries)) return;
  for (const auto& entry : entries) {
    if (IsDots(entry.name)) continue;
    const std::wstring full = folder + L"\\" + entry.name;
    if (entry.attributes & kFileAttributeDirectory) {
      AppendFolder(walk, full, entry.attributes);
      continue;
    }
    if (EndTrimmedInPaths(entry.name)) {
      walk.out.AddUnreachable(full, walk.fileOptions);
      continue;
    }
    // A fresh copy for each file, so Unregister set for one library does not carry over to the
    // next.
    RemoveOptions options = walk.fileOptions;
    if (walk.libraries == WalkedLibraries::MayUnregister && ExportsDllUnregisterServer(walk.files, full))
      options.Unregister = true;
    walk.out.Add(full, options);
  }
}

}  // namespace

FileList ListFolderTree(IFileSystem& files, const std::wstring& folder, RemoveOptions fileOptions,
                        WalkedLibraries libraries) {
  FileList out;
  const std::uint32_t attributes = files.GetAttributes(folder);
  // A missing folder or a link gives an empty list. The start folder is never in the result: for
  // C:\A holding B\x.dll the list is C:\A\B\x.dll, then C:\A\B, and the caller adds C:\A last if
  // it should go too.
  if (attributes == kInvalidFileAttributes || (attributes & kFileAttributeReparsePoint)) return out;
  AppendTree(Walk{files, fileOptions, libraries, out}, folder);
  return out;
}

FileList ListMatchingFolders(IFileSystem& files, const std::wstring& parent, const std::wstring& pattern,
                             RemoveOptions fileOptions, WalkedLibraries libraries) {
  std::vector<FindEntry> entries;
  FileList out;
  // The pattern brings its own leading backslash.
  if (!files.FindEntries(parent + pattern, entries)) return out;
  const Walk walk{files, fileOptions, libraries, out};
  for (const auto& entry : entries) {
    // Matching files are skipped; unlike in ListFolderTree, the matched folders themselves are
    // listed.
    if (IsDots(entry.name) || !(entry.attributes & kFileAttributeDirectory)) continue;
    AppendFolder(walk, parent + L"\\" + entry.name, entry.attributes);
  }
  return out;
}

}  // namespace kdc
