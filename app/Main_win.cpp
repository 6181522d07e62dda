// Entry point of both programs.
#include <windows.h>

#include "app/CleanerApp_win.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  kdc::win32::RestrictLibrarySearch();
  kdc::win32::CQVRFileCleanerApp app(instance);
  app.InitInstance();
  // Ends the process at once, with a worker that may still run: nothing is torn down under it.
  ::ExitProcess(0);
}
