#pragma once
// The whole run without a window, for deployment tools: status lines to the console and to the
// log and report files named on the command line.
#include "engine/run/Context.h"
#include "engine/run/Options.h"

namespace kdc::win32 {

// Returns the program's exit code.
int RunQuietly(CleanupContext& ctx, const RunOptions& options);

// /detect: the light look for the maker's software, its one line to the console. Returns the
// program's exit code.
int DetectQuietly();

}  // namespace kdc::win32
