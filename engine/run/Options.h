#pragma once
// What an administrator can ask of a program on its command line, and what the program answers
// with its exit code.
// Tests: native/RunOptionsTest.cpp, native/RestoreTest.cpp, native/SafeModeTest.cpp,
//  native/RunEventsTest.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/LogLayout.h"
#include "engine/run/State.h"

namespace kdc {

struct RunOptions {
  bool Quiet = false;    // no window: the run goes to the log file and the console
  bool Preview = false;  // find and list everything, change nothing
  // /detect: look only at what is cheap and machine-wide, load no user's hive, say one line; for
  // deployment tools' hourly detection. Implies Quiet; takes no other switch.
  bool Detect = false;
  bool Help = false;
  std::wstring LogPath;         // with quiet only
  std::wstring ReportPath;      // with quiet only: the JSON report
  bool NoRestorePoint = false;  // make no restore point before the run's changes
  bool NoBackup = false;        // keep no backup of what the run removes
  std::wstring Restore;         // with quiet only: the backup folder whose content is put back
  std::uint32_t TimeoutMinutes = 0;  // /timeout: the whole run's budget; 0: none
  LogFormat LogFileFormat = LogFormat::Plain;  // /logformat: of the kept log and of /log:PATH
};

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitNothingToClean = 1;
inline constexpr int kExitCompletedWithErrors = 2;
inline constexpr int kExitBadArguments = 87;       // ERROR_INVALID_PARAMETER
inline constexpr int kExitRestartRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
// ERROR_INSTALL_ALREADY_RUNNING: another installation kept a product from being uninstalled and
// nothing else failed; deployment tools retry a program that answers it.
inline constexpr int kExitInstallerBusy = 1618;
// 1641 (ERROR_SUCCESS_REBOOT_INITIATED) is never returned: deployment tools read it as "the program
// has started a restart" and may wait on one, and this program never restarts Windows itself.

// Parses the arguments after the program name. Switches are case-insensitive and each may be given
// once; anything else is refused (nullopt), so a typo never runs a cleanup the admin did not ask for.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::wstring>& args);
// The program's name and version ("Kestrovan Driver File Cleaner 1.0.0.0"): the first line of the
// usage text and of a quiet run, so that every log says which version wrote it.
const wchar_t* ProgramTitle();
const wchar_t* UsageText();

// The arguments the 32-bit program hands to the 64-bit one, rebuilt from the parsed options (never
// the raw text), quoted so that the 64-bit program parses exactly the same options back.
std::wstring ForwardedArguments(const RunOptions& options);

// The exit code of a finished run. Errors outrank a pending restart: the admin must look first.
// A preview answers 0 when it found something to clean up and 1 when it found nothing.
int RunExitCode(const RunState& run);

}  // namespace kdc
