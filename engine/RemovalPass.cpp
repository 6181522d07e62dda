#include "engine/TargetCatalogue.h"

namespace kdc {

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList) {
  RemoveTargets(ctx, window, accountName, fileList, PatternExpansion::FolderListing);
}

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion) {
  HeldFolder held;
  const auto& entries = fileList.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const NumberPattern pattern = entry.numberTemplate ? FindNumberPattern(entry.path) : NumberPattern::None;
    if (pattern == NumberPattern::None) {
      const std::wstring& next = i + 1 < entries.size() ? entries[i + 1].path : std::wstring();
      RemoveListedEntry(ctx, window, accountName, entry.path, entry.options, next, held);
      continue;
    }
    RemoveOptions options = entry.options;
    options.IsFolder = false;  // a numbered path always names a file
    ForEachNumberedPath(ctx.os.files, entry.path, pattern, expansion, [&](const std::wstring& numbered) {
      RemoveFile(ctx, window, accountName, numbered, options);
    });
  }
}

}  // namespace kdc
