#include "app/QuietRun_win.h"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "app/ConsoleOutput_win.h"
#include "app/RunFiles_win.h"
#include "engine/formats/LogLayout.h"
#include "engine/pipeline/Detection.h"
#include "engine/pipeline/WindowlessRun.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/win32/Win32Machine.h"
#include "ui/StopSignals_win.h"

namespace kdc::win32 {
namespace {

std::wstring RefusalText(const wchar_t* what, const std::wstring& path, DWORD error) {
  return error == kFileThroughLink ? std::wstring(what) + L" " + path +
                                         L" is reached through a link and could be another file; nothing was run.\r\n"
                                   : std::wstring(what) + L" " + path + L" could not be created (error " +
                                         std::to_wstring(error) + L"); nothing was run.\r\n";
}

int RunAndWriteFiles(CleanupContext& ctx, const RunOptions& options, ConsoleOutput& console) {
  // The same form as the log the window saves: UTF-16LE without byte-order mark, CR LF lines. Nothing
  // is run when its log or report would be lost.
  StatusLogFile log;
  const bool logged = !options.LogPath.empty();
  if (logged)
    if (DWORD error = log.Open(options.LogPath)) {
      console.Write(RefusalText(L"The log file", options.LogPath, error));
      return kExitCompletedWithErrors;
    }
  ReportFile report;
  if (!options.ReportPath.empty())
    if (DWORD error = report.Open(options.ReportPath)) {
      console.Write(RefusalText(L"The report file", options.ReportPath, error));
      return kExitCompletedWithErrors;
    }
  const LogFormat format = options.LogFileFormat;
  bool logFailed = logged && log.AppendBytes(LogFileStart(format)) != ERROR_SUCCESS;
  const std::function<void(const std::wstring&)> write = [&](const std::wstring& text) {
    console.Write(text);
    if (!logged || logFailed) return;
    logFailed = (format == LogFormat::Plain
                     ? log.Append(text)
                     : log.AppendBytes(LogFileBytes(format, text, {std::chrono::system_clock::now(),
                                                                   ::GetCurrentThreadId()}))) != ERROR_SUCCESS;
  };
  if (!options.ReportPath.empty()) ctx.run.ReportPath = FullPathOf(options.ReportPath);
  write(std::wstring(ProgramTitle()) + L"\r\n");
  if (options.Restore.empty())
    RunWithoutWindow(ctx, write);
  else
    RestoreWithoutWindow(ctx, options.Restore, write);
  int exitCode = RunExitCode(ctx.run);
  if (logFailed) {
    console.Write(L"Writing the log file " + options.LogPath + L" failed; the log is incomplete.\r\n");
    exitCode = kExitCompletedWithErrors;
  }
  if (!options.ReportPath.empty())
    if (DWORD error = report.Commit(RunReportText(ctx.run, exitCode))) {
      console.Write(L"Writing the report file " + options.ReportPath + L" failed (error " + std::to_wstring(error) +
                    L"); there is no report.\r\n");
      exitCode = kExitCompletedWithErrors;
    }
  return exitCode;
}

}  // namespace

int RunQuietly(CleanupContext& ctx, const RunOptions& options) {
  ConsoleOutput console;
  // After the console is attached, which resets the handlers. Whoever holds a console close or the
  // end of the session lets go once the log and the report are written.
  static std::atomic<bool> over = false;
  RunStop& stop = ctx.run.Stop;  // lives as long as the process
  WatchForStopSignals([&stop](StopReason reason) { stop.Request(reason); }, [] { return over.load(); });
  const int exitCode = RunAndWriteFiles(ctx, options, console);
  over = true;
  return exitCode;
}

int DetectQuietly() {
  ConsoleOutput console;
  std::wstring line;
  int exitCode = kExitCompletedWithErrors;
  try {
    // Through the what-if layer, as a preview: a detection only looks, and whatever a finder might
    // ask to change is only pretended.
    Win32Machine machine;
    PreviewPlatform whatIf(machine.platform());
    Platform os = whatIf.platform();
    RunState run;
    run.Preview = true;
    run.BackupAsked = BackupChoice::NotAsked;
    StatusChannel status;
    CleanupContext ctx{os, run, status};
    const Detection detection = DetectMakersSoftware(ctx);
    line = DetectionLine(detection);
    exitCode = DetectionExitCode(detection);
  } catch (...) {
    line = L"The detection could not look for the maker's software; nothing was changed.";
  }
  console.Write(line + L"\r\n");
  return exitCode;
}

}  // namespace kdc::win32
