#pragma once
// The removal pass: every entry of a file list removed in order, number patterns expanded.
#include <string>

#include "engine/CleanupContext.h"
#include "engine/FileList.h"
#include "engine/NumberPatterns.h"

namespace kdc {

void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList);
// The same pass with a chosen way of expanding number patterns (benchmarks compare the two).
void RemoveTargets(CleanupContext& ctx, IWindow* window, const std::wstring& accountName, const FileList& fileList,
                   PatternExpansion expansion);

}  // namespace kdc
