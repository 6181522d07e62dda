#pragma once
// Start-up of both programs: show the cleaner dialog, or (the 32-bit program on a 64-bit Windows)
// hand the run to the 64-bit program. With /quiet the run goes without a window.
#include <windows.h>

#include "engine/run/Options.h"

namespace kdc::win32 {

class CQVRFileCleanerApp {
 public:
  CQVRFileCleanerApp(HINSTANCE instance, const RunOptions& options) : instance_(instance), options_(options) {}
  // Always false: the program ends when it returns.
  bool InitInstance();
  int ExitCode() const { return exitCode_; }

 private:
  HINSTANCE instance_;
  RunOptions options_;
  int exitCode_ = kExitCompleted;
};

// Library loading from the system folder only: the 64-bit program runs from a folder in the
// user's temporary folder, where anyone of that user's programs can drop a DLL.
void RestrictLibrarySearch();

}  // namespace kdc::win32
