#include "engine/run/Options.h"

#include <algorithm>

#include "platform/PathText.h"
#include "resources/Version.h"

namespace kdc {

namespace {

// 1 to a day, in plain digits: "0", "+5", "1e3" or "90m" are refused, as a typo must never run a
// cleanup without the bound the admin meant.
bool ParseMinutes(const std::wstring& text, std::uint32_t& minutes) {
  if (text.empty() || text.size() > 4) return false;
  std::uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - L'0');
  }
  if (value == 0 || value > kLongestTimeoutMinutes) return false;
  minutes = value;
  return true;
}

}  // namespace

std::optional<RunOptions> ParseRunOptions(const std::vector<std::wstring>& args) {
  RunOptions options;
  bool seenLog = false, seenReport = false, seenRestore = false, seenTimeout = false, seenFormat = false;
  for (const auto& arg : args) {
    const std::wstring upper = ToUpperAscii(arg);
    if (upper == L"/QUIET" && !options.Quiet) {
      options.Quiet = true;
    } else if (upper == L"/DETECT" && !options.Detect) {
      options.Detect = true;
    } else if (upper == L"/PREVIEW" && !options.Preview) {
      options.Preview = true;
    } else if (upper == L"/NORESTOREPOINT" && !options.NoRestorePoint) {
      options.NoRestorePoint = true;
    } else if (upper == L"/NOBACKUP" && !options.NoBackup) {
      options.NoBackup = true;
    } else if (upper == L"/?" && !options.Help) {
      options.Help = true;
    } else if (upper.rfind(L"/LOG:", 0) == 0 && !seenLog && arg.size() > 5) {
      seenLog = true;
      options.LogPath = arg.substr(5);
    } else if (upper.rfind(L"/REPORT:", 0) == 0 && !seenReport && arg.size() > 8) {
      seenReport = true;
      options.ReportPath = arg.substr(8);
    } else if (upper.rfind(L"/TIMEOUT:", 0) == 0 && !seenTimeout) {
      seenTimeout = true;
      if (!ParseMinutes(arg.substr(9), options.TimeoutMinutes)) return std::nullopt;
    } else if (upper.rfind(L"/LOGFORMAT:", 0) == 0 && !seenFormat) {
      seenFormat = true;
      if (upper == L"/LOGFORMAT:CMTRACE")
        options.LogFileFormat = LogFormat::Cmtrace;
      else if (upper != L"/LOGFORMAT:PLAIN")
        return std::nullopt;
    } else if (upper.rfind(L"/RESTORE:", 0) == 0 && !seenRestore && arg.size() > 9) {
      seenRestore = true;
      options.Restore = arg.substr(9);
    } else {
      return std::nullopt;
    }
  }
  // Files are the quiet run's output; a restore has no window and must say its lines somewhere.
  if ((seenLog || seenReport || seenRestore) && !options.Quiet) return std::nullopt;
  if (options.Detect) {
    // A detection changes nothing and writes no file, so no switch of a run has a meaning there.
    if (options.Preview || options.NoRestorePoint || options.NoBackup || options.TimeoutMinutes || seenLog ||
        seenReport || seenRestore || seenFormat)
      return std::nullopt;
    options.Quiet = true;  // it never shows a window
  }
  return options;
}

#define KDC_PROGRAM_TITLE L"Kestrovan Driver File Cleaner " KDC_VERSION_TEXT

const wchar_t* ProgramTitle() { return KDC_PROGRAM_TITLE; }

const wchar_t* UsageText() {
  return KDC_PROGRAM_TITLE L"\r\n"
         L"\r\n"
         L"Usage: QVRFileCleaner [/quiet [/log:PATH] [/report:PATH] [/restore:FOLDER]] [/preview] [/norestorepoint]\r\n"
         L"                      [/nobackup] [/timeout:MINUTES] [/logformat:cmtrace] [/?]\r\n"
         L"       QVRFileCleaner /detect\r\n"
         L"\r\n"
         L"  (none)      show the cleaner window\r\n"
         L"  /quiet      run without a window; status lines go to the console and to /log:PATH\r\n"
         L"  /log:PATH   with /quiet: write the status lines to PATH (UTF-16LE, as the window saves them)\r\n"
         L"              as well as to the log every run keeps (ProgramData\\QVRFileCleaner\\Logs, the last 20)\r\n"
         L"  /logformat:cmtrace  write both logs as Configuration Manager's log viewers read them (UTF-8)\r\n"
         L"  /report:PATH with /quiet: write the run's report to PATH (JSON, UTF-8)\r\n"
         L"  /restore:FOLDER with /quiet: put back what the run whose backup is FOLDER removed, instead\r\n"
         L"              of a cleanup\r\n"
         L"  /preview    list everything a run would do and change nothing (window or /quiet)\r\n"
         L"  /norestorepoint  make no System Restore point before the run's changes\r\n"
         L"  /nobackup   keep no backup of what the run removes (ProgramData\\QVRFileCleaner\\Backups)\r\n"
         L"  /timeout:MINUTES  stop the run at its first safe step after MINUTES (1 to 1440), put the\r\n"
         L"              PC back (services, restore point, backup) and end with exit code 2\r\n"
         L"  /detect     look for the maker's software on the machine (no user's registry is loaded),\r\n"
         L"              change nothing and print one line: exit code 0 something was found, 1 nothing,\r\n"
         L"              2 could not look everywhere\r\n"
         L"  /?          show this text\r\n"
         L"\r\n"
         L"Exit codes: 0 completed, 1 nothing to clean up, 2 completed with errors or stopped,\r\n"
         L"3010 completed and a restart is required, 1618 Windows Installer stayed busy (try again\r\n"
         L"later), 87 bad arguments.\r\n";
}

namespace {

// A quote in the value is escaped and the backslashes before it, or before the closing quote, are
// doubled: otherwise the value would end early and its rest arrive as further switches.
std::wstring QuotedSwitch(const wchar_t* name, const std::wstring& value) {
  std::wstring quoted = L"\"" + std::wstring(name);
  std::size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

std::wstring ForwardedArguments(const RunOptions& options) {
  std::wstring args;
  auto add = [&args](const std::wstring& arg) { args += (args.empty() ? L"" : L" ") + arg; };
  if (options.Quiet) add(L"/quiet");
  if (options.Detect) add(L"/detect");
  if (options.Preview) add(L"/preview");
  if (options.NoRestorePoint) add(L"/norestorepoint");
  if (options.NoBackup) add(L"/nobackup");
  if (options.TimeoutMinutes) add(L"/timeout:" + std::to_wstring(options.TimeoutMinutes));
  if (options.LogFileFormat == LogFormat::Cmtrace) add(L"/logformat:cmtrace");
  if (!options.LogPath.empty()) add(QuotedSwitch(L"/log:", options.LogPath));
  if (!options.ReportPath.empty()) add(QuotedSwitch(L"/report:", options.ReportPath));
  if (!options.Restore.empty()) add(QuotedSwitch(L"/restore:", options.Restore));
  return args;
}

int RunExitCode(const RunState& run) {
  // Not all of it was done, whatever was found: the admin must look.
  if (run.StoppedFor != StopReason::None) return kExitCompletedWithErrors;
  if (run.DoneCount == 0 && run.ErrorCount == 0) return kExitNothingToClean;
  // A preview cannot know what an uninstaller would take with it, so a removal it foresees to
  // fail is a warning in its lines, not an outcome.
  if (run.Preview) return kExitCompleted;
  if (run.ErrorCount > run.InstallerBusyCount) return kExitCompletedWithErrors;
  // Tried again later, the run finishes what is left; a restart then is still asked for.
  if (run.InstallerBusyCount != 0) return kExitInstallerBusy;
  return run.RestartRequired ? kExitRestartRequired : kExitCompleted;
}

}  // namespace kdc
