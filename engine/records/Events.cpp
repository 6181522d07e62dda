/*
 * Turns the state of a run or restore into events for the Application log. The start, the end and
 * a repair each build their own text, add where the log and report are, and pass through one local
 * function that drops everything in a preview. The type and id of an end event are chosen from the
 * run's state, by a different rule for a cleanup than for a restore.
 */
#include "engine/records/Events.h"

#include "engine/run/Options.h"

namespace kdc {
namespace {

struct Outcome {
  EventType type;
  std::uint32_t id;
};

// A stop is looked at before the exit code, so a run stopped after two errors is a warning with
// kEventStopped, not an error. An exit code without a case here counts as completed.
Outcome CleanupOutcome(const RunState& run) {
  if (run.StoppedFor != StopReason::None) return {EventType::Warning, kEventStopped};
  switch (RunExitCode(run)) {
    case kExitNothingToClean:
      return {EventType::Information, kEventNothingToClean};
    case kExitCompletedWithErrors:
      return {EventType::Error, kEventCompletedWithErrors};
    case kExitRestartRequired:
      return {EventType::Warning, kEventRestartRequired};
    case kExitInstallerBusy:
      return {EventType::Warning, kEventInstallerBusy};
    default:
      return {EventType::Information, kEventCompleted};
  }
}

// Goes by the error count where a cleanup goes by its exit code; a stop again comes first.
Outcome RestoreOutcome(const RunState& run) {
  if (run.StoppedFor != StopReason::None) return {EventType::Warning, kEventRestoreStopped};
  if (run.ErrorCount != 0) return {EventType::Error, kEventRestoreWithErrors};
  return {EventType::Information, kEventRestoreCompleted};
}

// Where the run's own records are, for whoever reads the event away from the PC.
std::wstring WhereRecordsAre(const RunState& run) {
  // Starts with a line break, so callers append it straight to their last line.
  std::wstring text = run.LogFile.empty() ? L"\r\nNo log: " + run.LogWhy + L"." : L"\r\nLog: " + run.LogFile;
  if (!run.ReportPath.empty()) text += L"\r\nReport: " + run.ReportPath;
  return text;
}

void Report(CleanupContext& ctx, Outcome outcome, const std::wstring& text) {
  if (ctx.run.Preview) return;
  ctx.os.events.Report(outcome.type, outcome.id, text);
}

}  // namespace

void ReportRunStart(CleanupContext& ctx, RunKind kind) {
  Report(ctx, {EventType::Information, kind == RunKind::Cleanup ? kEventCleanupStarted : kEventRestoreStarted},
         std::wstring(ProgramTitle()) + (kind == RunKind::Cleanup ? L" started a cleanup." : L" started a restore.") +
             WhereRecordsAre(ctx.run));
}

void ReportRunEnd(CleanupContext& ctx, RunKind kind, const std::vector<std::wstring>& summary,
                  const std::wstring& closingLine) {
  const RunState& run = ctx.run;
  std::wstring text = closingLine;
  for (const auto& line : summary) text += L"\r\n" + line;
  text += L"\r\nDone: " + std::to_wstring(run.DoneCount) + L", errors: " + std::to_wstring(run.ErrorCount);
  if (kind == RunKind::Cleanup) text += L", exit code: " + std::to_wstring(RunExitCode(run));
  // Joined after the counts, and only for a stopped run that recorded what it left.
  if (run.StoppedFor != StopReason::None && !run.LeftUndone.empty()) text += L"\r\nNot done: " + run.LeftUndone;
  Report(ctx, kind == RunKind::Cleanup ? CleanupOutcome(run) : RestoreOutcome(run), text + WhereRecordsAre(run));
}

void ReportRepair(CleanupContext& ctx, const std::vector<std::wstring>& lines, bool failed) {
  // Without lines there is no event, even when failed is set.
  if (lines.empty()) return;
  std::wstring text = L"Repairing what an earlier run of the cleaner left when it did not finish:";
  for (const auto& line : lines) text += L"\r\n" + line;
  Report(ctx, failed ? Outcome{EventType::Error, kEventRepairFailed} : Outcome{EventType::Information, kEventRepaired},
         text + WhereRecordsAre(ctx.run));
}

}  // namespace kdc
