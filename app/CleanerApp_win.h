#pragma once
// Start-up of both programs: show the cleaner dialog, or (the 32-bit program on a 64-bit Windows)
// hand the run to the 64-bit program.
#include <windows.h>

namespace kdc::win32 {

class CQVRFileCleanerApp {
 public:
  explicit CQVRFileCleanerApp(HINSTANCE instance) : instance_(instance) {}
  // Always false: the program ends when it returns.
  bool InitInstance();

 private:
  HINSTANCE instance_;
};

// Library loading from the system folder only: the 64-bit program runs from a folder in the
// user's temporary folder, where anyone of that user's programs can drop a DLL.
void RestrictLibrarySearch();

}  // namespace kdc::win32
