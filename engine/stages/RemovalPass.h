#pragma once
// The removal pass: every entry of a file list removed in order, number patterns expanded. It
// holds one folder at a time (HeldFolder) for a run of files in it, so that the files go by name
// inside the folder that was checked, and nothing on the way (a junction or symbolic link swapped
// in after the check: a TOCTOU race) can send a deletion elsewhere.
// Tests: native/RemovalPassTest.cpp, win32/win_file_removal_test.cpp,
//  win32/win_folder_link_test.cpp, native/FileRemovalTest.cpp.
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "engine/formats/NumberPatterns.h"
#include "engine/run/Context.h"
#include "engine/stages/FileRemoval.h"
#include "engine/targets/FileList.h"

namespace kdc {

inline constexpr std::size_t kNotInFolderRun = std::numeric_limits<std::size_t>::max();

// For each entry, the index of the last of the consecutive entries that go inside the same folder
// (reachable, no number pattern, GoesInsideHeldFolder; folders compared without regard to case)
// when that run holds two entries or more; kNotInFolderRun otherwise. Holding a folder costs more
// than one checked open, so only such runs are held.
std::vector<std::size_t> LastOfFolderRuns(const std::vector<FileListEntry>& entries);

class RemovalPass {
 public:
  // accountName: handed on to RemoveFile, which no longer needs it.
  RemovalPass(CleanupContext& ctx, std::wstring accountName,
              PatternExpansion expansion = PatternExpansion::FolderListing);
  void Run(const FileList& fileList);

 private:
  void RemoveNumbered(const FileListEntry& entry, NumberPattern pattern);
  // RemoveFile for one entry, with the same lines, counts and restart rules, but a file without
  // tools is deleted inside its held folder by name (no path walked, so nothing on the way can lead
  // elsewhere) instead of opened by path and its final path checked; the held folder's own entry
  // is deleted through its handle. Entries with tools (they run between check and deletion), names
  // a relative open would read otherwise than CreateFileW, entries in the Windows folder tree
  // (RemoveFile keeps Windows' own) and entries whose folder cannot be held take RemoveFile, and so
  // does a file alone in its folder. lastInRun is the path of the last of the consecutive entries
  // that go inside this entry's folder, empty when it is alone.
  void RemoveListedEntry(const FileListEntry& entry, const std::wstring& lastInRun);
  // The held folder's own entry, after its content.
  void RemoveHeldFolder(const std::wstring& path);

  CleanupContext& ctx_;
  const std::wstring accountName_;
  const PatternExpansion expansion_;
  HeldFolder held_;
};

// One RemovalPass over the list.
void RemoveTargets(CleanupContext& ctx, const std::wstring& accountName, const FileList& fileList);
// The same pass with a chosen way of expanding number patterns (benchmarks compare the two).
void RemoveTargets(CleanupContext& ctx, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion);

}  // namespace kdc
