// Entry point of both programs.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/CleanerApp_win.h"
#include "app/ConsoleOutput_win.h"
#include "platform/win32/UniqueHandle.h"

namespace {

std::vector<std::wstring> ProgramArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return args;
  const kdc::win32::UniqueLocalMemory owned(argv);
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  return args;
}

// Usage goes to the console; a message box only where nobody asked for quiet, so a deployment
// tool is never left waiting on a window.
void ShowUsage(const std::vector<std::wstring>& args) {
  kdc::win32::ConsoleOutput console;
  if (console.Available()) {
    console.Write(kdc::UsageText());
    return;
  }
  for (const auto& arg : args)
    if (_wcsicmp(arg.c_str(), L"/quiet") == 0) return;
  ::MessageBoxW(nullptr, kdc::UsageText(), L"Kestrovan Driver File Cleaner", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  kdc::win32::RestrictLibrarySearch();
  const std::vector<std::wstring> args = ProgramArguments();
  const auto options = kdc::ParseRunOptions(args);
  if (!options || options->Help) {
    ShowUsage(args);
    ::ExitProcess(options ? kdc::kExitCompleted : kdc::kExitBadArguments);  // nothing is run
  }
  kdc::win32::CQVRFileCleanerApp app(instance, *options);
  app.InitInstance();
  // Ends the process at once, with a worker that may still run: nothing is torn down under it.
  ::ExitProcess(static_cast<UINT>(app.ExitCode()));
}
