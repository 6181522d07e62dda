#include "engine/TargetCatalogue.h"

#include "engine/LineText.h"

namespace kdc {

std::wstring DecodeMarkers(std::wstring entry, RemoveOptions& options) {
  struct Marker {
    wchar_t character;
    bool RemoveOptions::*flag;
  };
  static constexpr Marker kMarkers[] = {{L'?', &RemoveOptions::StopService},
                                        {L'*', &RemoveOptions::Unregister},
                                        {L'+', &RemoveOptions::TakeOwnership},
                                        {L'=', &RemoveOptions::IsFolder}};
  for (const auto& marker : kMarkers) {
    const std::size_t first = entry.find(marker.character);
    if (first == std::wstring::npos || first == 0) continue;
    options.*marker.flag = true;
    std::erase(entry, marker.character);
  }
  return entry;
}

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName,
                   const std::wstring& fileList) {
  RemoveTargets(ctx, window, accountName, fileList, PatternExpansion::FolderListing);
}

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName,
                   const std::wstring& fileList, PatternExpansion expansion) {
  for (const auto& entry : SplitLines(fileList)) {
    RemoveOptions options;
    const std::wstring path = DecodeMarkers(entry, options);
    const NumberPattern pattern = FindNumberPattern(path);
    if (pattern == NumberPattern::None) {
      RemoveFile(ctx, window, accountName, path, options);
      continue;
    }
    options.IsFolder = false;  // a numbered path always names a file
    ForEachNumberedPath(ctx.os.files, path, pattern, expansion, [&](const std::wstring& numbered) {
      RemoveFile(ctx, window, accountName, numbered, options);
    });
  }
}

}  // namespace kdc
