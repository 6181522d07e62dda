#include "app/QuietRun_win.h"

#include <windows.h>

#include "app/ConsoleOutput_win.h"
#include "engine/WindowlessRun.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

int RunQuietly(CleanupContext& ctx, const RunOptions& options) {
  ConsoleOutput console;
  UniqueFileHandle log;
  if (!options.logPath.empty()) {
    // The same form as the log the window saves: UTF-16LE without byte-order mark, CR LF lines.
    log.reset(::CreateFileW(options.logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) {
      // Nothing is run when its report would be lost.
      console.Write(L"The log file " + options.logPath + L" could not be created (error " +
                    std::to_wstring(::GetLastError()) + L"); nothing was run.\r\n");
      return kExitCompletedWithErrors;
    }
  }
  bool logFailed = false;
  RunWithoutWindow(ctx, [&](const std::wstring& text) {
    console.Write(text);
    if (!log || logFailed) return;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    logFailed = !::WriteFile(log.get(), text.data(), bytes, &written, nullptr) || written != bytes;
  });
  if (logFailed) {
    console.Write(L"Writing the log file " + options.logPath + L" failed; the log is incomplete.\r\n");
    return kExitCompletedWithErrors;
  }
  return RunExitCode(ctx.run, ctx.run.RestartRequired);
}

}  // namespace kdc::win32
