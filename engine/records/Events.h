#pragma once
// The run's events in the Application log, under the cleaner's own source, for event forwarding
// and security tools: a run's or a restore's start and outcome, and the repair of an interrupted
// run. Each text holds what an administrator needs without the PC: the counts, the exit code and
// where the log and the report are. A preview writes none. An event that cannot be written costs
// the run nothing: its log and report still say everything.
// Tests: native/RunEventsTest.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/Context.h"

namespace kdc {

enum class RunKind { Cleanup, Restore };

// Event ids: 1 to 1000, the range of the generic message file the source is registered with.
inline constexpr std::uint32_t kEventCleanupStarted = 100;
inline constexpr std::uint32_t kEventRestoreStarted = 101;
inline constexpr std::uint32_t kEventCompleted = 200;
inline constexpr std::uint32_t kEventNothingToClean = 201;
inline constexpr std::uint32_t kEventCompletedWithErrors = 202;
inline constexpr std::uint32_t kEventRestartRequired = 203;
inline constexpr std::uint32_t kEventStopped = 204;
inline constexpr std::uint32_t kEventInstallerBusy = 205;
inline constexpr std::uint32_t kEventRestoreCompleted = 210;
inline constexpr std::uint32_t kEventRestoreWithErrors = 212;
inline constexpr std::uint32_t kEventRestoreStopped = 214;
inline constexpr std::uint32_t kEventRepaired = 300;
inline constexpr std::uint32_t kEventRepairFailed = 301;

void ReportRunStart(CleanupContext& ctx, RunKind kind);
// After the closing line: the outcome the exit code gives, with the summary.
void ReportRunEnd(CleanupContext& ctx, RunKind kind, const std::vector<std::wstring>& summary,
                  const std::wstring& closingLine);
// What the repair of an interrupted run said, when it found anything.
void ReportRepair(CleanupContext& ctx, const std::vector<std::wstring>& lines, bool failed);

}  // namespace kdc
