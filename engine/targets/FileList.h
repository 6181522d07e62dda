#pragma once
// The file list: what the run removes, as records built by the producers. A path is always taken
// as written; only a record made from one of the catalogue's own templates stands for a family of
// numbered files.
// Tests: native/RemovalPassTest.cpp, native/LinkSwapTest.cpp, win32/win_file_removal_test.cpp,
//  native/DriverFilesTest.cpp.
#include <string>
#include <vector>

namespace kdc {

// What the markers of one file-list entry ask for before and for the deletion.
struct RemoveOptions {
  bool StopService = false;    // "?"
  bool Unregister = false;     // "*"
  bool TakeOwnership = false;  // "+"
  bool IsFolder = false;       // "="
};

struct FileListEntry {
  std::wstring path;
  RemoveOptions options;
  bool numberTemplate = false;  // path holds "_nnnn_n" or "_nnnn" for the removal pass to expand
  // A listed entry whose name Windows would trim in a path (EndTrimmedInPaths): no path reaches it,
  // so it is reported as not deleted, and looked for in its folder's listing.
  bool unreachable = false;
};

struct FileList {
  std::vector<FileListEntry> entries;

  void Add(std::wstring path, RemoveOptions options = {}) { entries.push_back({std::move(path), options, false}); }
  void AddTemplate(std::wstring path, RemoveOptions options) { entries.push_back({std::move(path), options, true}); }
  void AddUnreachable(std::wstring path, RemoveOptions options) {
    entries.push_back({std::move(path), options, false, true});
  }
  FileList& operator+=(const FileList& more) {
    entries.insert(entries.end(), more.entries.begin(), more.entries.end());
    return *this;
  }
  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  // Whether any path holds text; letter case counts.
  bool Mentions(const std::wstring& text) const {
    for (const auto& entry : entries)
      if (entry.path.find(text) != std::wstring::npos) return true;
    return false;
  }
};

// The option sets the catalogue's rows use.
inline constexpr RemoveOptions kFolder{.IsFolder = true};
inline constexpr RemoveOptions kUnregister{.Unregister = true};
inline constexpr RemoveOptions kTakeOwnership{.TakeOwnership = true};
inline constexpr RemoveOptions kUnregisterAndTakeOwnership{.Unregister = true, .TakeOwnership = true};
inline constexpr RemoveOptions kUnregisterAndStopService{.StopService = true, .Unregister = true};

}  // namespace kdc
