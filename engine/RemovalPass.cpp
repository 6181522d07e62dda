#include "engine/TargetCatalogue.h"

namespace kdc {

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList) {
  RemoveTargets(ctx, window, accountName, fileList, PatternExpansion::FolderListing);
}

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion) {
  HeldFolder held;
  for (const auto& entry : fileList.entries) {
    const NumberPattern pattern = entry.numberTemplate ? FindNumberPattern(entry.path) : NumberPattern::None;
    if (pattern == NumberPattern::None) {
      RemoveListedEntry(ctx, window, accountName, entry.path, entry.options, held);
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
