#pragma once
// The log every run, restore and preview keeps of itself without being asked: its status lines as
// they come, in a file named by its start time in the cleaner's Logs folder below ProgramData (for
// administrators only, checked and held as the backup's folder is), beside Windows Installer's logs
// of its uninstalls. The newest kRunLogsKept are kept.
// Tests: native/KeptLogTest.cpp, native/RunEventsTest.cpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/formats/LogLayout.h"
#include "engine/run/Context.h"

namespace kdc {

inline constexpr const wchar_t* kLogsFolder = L"Logs";  // in the cleaner's ProgramData folder
inline constexpr std::size_t kRunLogsKept = 20;

// "20261218-082500.log" for a start time (UTC); from the second try on "20261218-082500-2.log".
std::wstring RunLogName(std::chrono::system_clock::time_point startedAt, int attempt);
// Whether a name is one RunLogName gives: only such files are ever removed from the folder.
bool IsRunLogName(const std::wstring& name);

class KeptLog {
 public:
  // machine: the PC itself, also for a preview, whose only change is its own log. thread: the
  // window's thread, on which the lines reach the log.
  KeptLog(Platform machine, LogFormat format, std::uint32_t thread);

  // On the window's thread, once the run's start time is set: the folder checked or made, older
  // logs beyond the newest kRunLogsKept - 1 removed, this run's file made and the program's title
  // and the status text so far written; from then on each line as the channel shows it, written at
  // once, so that a killed run leaves its log as far as it came. Without a folder or a file the run
  // goes on without a log; the report says why.
  void Begin(CleanupContext& ctx);
  // "Log of this run: <file>", or "No log of this run: <why>.".
  void SayWhere(CleanupContext& ctx) const;
  // What was written is on the disk, to outlive a power cut. On the thread that writes.
  void Flush();

 private:
  void Write(const std::wstring& text);
  void RemoveOldLogs(CleanupContext& ctx, const std::wstring& folderPath);

  Platform machine_;
  LogFormat format_;
  std::uint32_t thread_;
  const RunState* run_ = nullptr;
  std::unique_ptr<IOpenEntry> folder_, file_;
  bool failed_ = false;  // a write failed: the rest is not written after a gap
};

// Begin and SayWhere of the run's kept log, when the program keeps one (a stage tried alone does not).
void BeginKeptLog(CleanupContext& ctx);
void SayWhereLogIs(CleanupContext& ctx);
void FinishKeptLog(CleanupContext& ctx);

}  // namespace kdc
