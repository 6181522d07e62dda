#include "engine/RemovalPass.h"
#include "engine/RunProgress.h"
#include "platform/PathText.h"

namespace kdc {

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList) {
  RemoveTargets(ctx, window, accountName, fileList, PatternExpansion::FolderListing);
}

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion) {
  const auto& entries = fileList.entries;
  auto patternOf = [&](std::size_t i) {
    return entries[i].numberTemplate ? FindNumberPattern(entries[i].path) : NumberPattern::None;
  };
  auto goesInside = [&](std::size_t i) {
    return !entries[i].unreachable && patternOf(i) == NumberPattern::None &&
           GoesInsideHeldFolder(entries[i].path, entries[i].options);
  };
  auto folderOf = [&](std::size_t i) {
    const std::wstring& path = entries[i].path;
    return ToUpperAscii(path.substr(0, path.rfind(L'\\')));
  };
  HeldFolder held;
  std::size_t runStart = 0, runEnd = 0;  // the consecutive entries that go inside one folder
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ctx.progress) ctx.progress->Step(i, entries.size());
    const auto& entry = entries[i];
    if (entry.unreachable) {
      ReportUnreachableEntry(ctx, window, entry.path, entry.options.IsFolder);
      continue;
    }
    const NumberPattern pattern = patternOf(i);
    if (pattern == NumberPattern::None) {
      std::wstring lastInRun;
      if (goesInside(i)) {
        if (i >= runEnd) {
          runStart = i;
          runEnd = i + 1;
          const std::wstring folder = folderOf(i);
          while (runEnd < entries.size() && goesInside(runEnd) && folderOf(runEnd) == folder) ++runEnd;
        }
        if (runEnd - runStart >= 2) lastInRun = entries[runEnd - 1].path;
      }
      RemoveListedEntry(ctx, window, accountName, entry.path, entry.options, lastInRun, held);
      continue;
    }
    RemoveOptions options = entry.options;
    options.IsFolder = false;  // a numbered path always names a file
    // A folder held with DELETE access cannot be listed (Wine's listing does not share deletion).
    // The numbered files go through RemoveFile's own checked opens, so the hold can go.
    if (held.Holds(entry.path.substr(0, entry.path.rfind(L'\\')))) held.Release();
    ForEachNumberedPath(
        ctx.os.files, entry.path, pattern, expansion,
        [&](const std::wstring& numbered) { RemoveFile(ctx, window, accountName, numbered, options); },
        [&](const std::wstring& folder, Win32Error error) {
          ctx.status.PostStatusLine(window, L"Could not list " + folder + L" (error " + std::to_wstring(error) +
                                                L"): looking for " + entry.path.substr(entry.path.rfind(L'\\') + 1) +
                                                L" one number at a time.");
        });
  }
  if (ctx.progress) ctx.progress->Step(entries.size(), entries.size());
}

}  // namespace kdc
