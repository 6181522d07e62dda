/*
 * Walks a file list once, in order, and sends each entry one of three ways: unreachable ones to a
 * report, number patterns to an expansion that removes each file found, the rest to removal by
 * path or inside a held folder. A scan of the whole list comes first, because an entry must know
 * where the run of its folder ends. The held folder is the state that entries share.
 */
#include "engine/stages/RemovalPass.h"

#include "engine/run/Progress.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// Without the numberTemplate mark a path is taken literally, even if it looks like a pattern.
NumberPattern PatternOf(const FileListEntry& entry) {
  return entry.numberTemplate ? FindNumberPattern(entry.path) : NumberPattern::None;
}

// The first two tests match the branches of Run, so an entry handled there in another way also
// ends a folder run.
bool GoesInside(const FileListEntry& entry) {
  return !entry.unreachable && PatternOf(entry) == NumberPattern::None &&
         GoesInsideHeldFolder(entry.path, entry.options);
}

std::wstring FoldedFolderOf(const std::wstring& path) { return ToUpperAscii(path.substr(0, path.rfind(L'\\'))); }

}  // namespace

std::vector<std::size_t> LastOfFolderRuns(const std::vector<FileListEntry>& entries) {
  std::vector<std::size_t> last(entries.size(), kNotInFolderRun);
  for (std::size_t start = 0; start < entries.size();) {
    if (!GoesInside(entries[start])) {
      ++start;
      continue;
    }
    const std::wstring folder = FoldedFolderOf(entries[start].path);
    std::size_t end = start + 1;
    while (end < entries.size() && GoesInside(entries[end]) && FoldedFolderOf(entries[end].path) == folder) ++end;
    // Plain files in a, A and b give 1, 1 and kNotInFolderRun: the first two share a folder, the
    // third is alone.
    if (end - start >= 2)
      for (std::size_t i = start; i < end; ++i) last[i] = end - 1;
    // The entry that ended this run may begin the next, so the scan resumes on it.
    start = end;
  }
  return last;
}

RemovalPass::RemovalPass(CleanupContext& ctx, std::wstring accountName, PatternExpansion expansion)
    : ctx_(ctx), accountName_(std::move(accountName)), expansion_(expansion) {}

void RemovalPass::Run(const FileList& fileList) {
  const auto& entries = fileList.entries;
  const std::vector<std::size_t> lastOfRun = LastOfFolderRuns(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A stop returns before the last Step, so progress is not shown as complete.
    if (ctx_.run.Stop.Due(ctx_.os.clock)) return;
    if (ctx_.progress) ctx_.progress->Step(i, entries.size());
    const auto& entry = entries[i];
    if (entry.unreachable) {
      ReportUnreachableEntry(ctx_, entry.path, entry.options.IsFolder);
    } else if (const NumberPattern pattern = PatternOf(entry); pattern != NumberPattern::None) {
      RemoveNumbered(entry, pattern);
    } else {
      RemoveListedEntry(entry, lastOfRun[i] == kNotInFolderRun ? std::wstring() : entries[lastOfRun[i]].path);
    }
  }
  if (ctx_.progress) ctx_.progress->Step(entries.size(), entries.size());
}

void RemovalPass::RemoveNumbered(const FileListEntry& entry, NumberPattern pattern) {
  RemoveOptions options = entry.options;
  options.IsFolder = false;  // a numbered path always names a file
  // A folder held with DELETE access cannot be listed (Wine's listing does not share deletion).
  // The numbered files go through RemoveFile's own checked opens, so the hold can go.
  if (held_.Holds(entry.path.substr(0, entry.path.rfind(L'\\')))) held_.Release();
  ForEachNumberedPath(
      ctx_.os.files, entry.path, pattern, expansion_,
      [&](const std::wstring& numbered) { RemoveFile(ctx_, accountName_, numbered, options); },
      [&](const std::wstring& folder, Win32Error error) {
        ctx_.status.PostStatusLine(L"Could not list " + folder + L" (error " + std::to_wstring(error) +
                                   L"): looking for " + entry.path.substr(entry.path.rfind(L'\\') + 1) +
                                   L" one number at a time.");
      });
}

void RemoveTargets(CleanupContext& ctx, const std::wstring& accountName, const FileList& fileList) {
  RemoveTargets(ctx, accountName, fileList, PatternExpansion::FolderListing);
}

void RemoveTargets(CleanupContext& ctx, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion) {
  // The pass is a temporary: its held folder is not carried over to another list.
  RemovalPass(ctx, accountName, expansion).Run(fileList);
}

}  // namespace kdc
