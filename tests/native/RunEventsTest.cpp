// What a run tells the Application log: its start and outcome, with the counts and where its log
// and report are, so that a fleet's results are read without visiting the PC.
#include <gtest/gtest.h>

#include "FakeDialog.h"
#include "engine/backup/RepairMarks.h"
#include "engine/pipeline/WindowlessRun.h"
#include "engine/records/Events.h"
#include "engine/records/KeptLog.h"
#include "engine/run/Options.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

using Events = std::vector<sim::SimEventLog::Event>;

// The ids alone, in the order the events were written, so one comparison checks which events came,
// their order and their number.
std::vector<std::uint32_t> Ids(const Events& events) {
  std::vector<std::uint32_t> ids;
  for (const auto& event : events) ids.push_back(event.id);
  return ids;
}

bool Holds(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Runs a whole cleanup without a window on a machine the caller built. The results stay with the
// caller: the events in the machine, the counts and the log's path in the run.
void RunOn(sim::SimMachine& machine, RunState& run, bool preview = false) {
  Platform real = machine.platform();
  PreviewPlatform whatIf(real);
  Platform os = preview ? whatIf.platform() : real;
  run.Preview = preview;
  // The log is built on the real platform even for a preview, not on the what-if layer the run
  // works through. APreviewWritesNone relies on this when it expects a log file's name.
  run.Log = std::make_shared<KeptLog>(real, LogFormat::Plain, 1);
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  RunWithoutWindow(ctx, [](const std::wstring&) {});
}

TEST(RunEvents, ARunSaysItsStartAndOutcomeWithCountsLogAndReport) {
  sim::SampleMachine sample;
  RunState run;
  run.BackupAsked = BackupChoice::Skip;
  run.ReportPath = L"C:\\Reports\\pc1.json";
  RunOn(sample.machine, run);
  const Events& events = sample.machine.events.events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, kEventCleanupStarted);
  EXPECT_EQ(events[0].type, EventType::Information);
  // The log's path is known only after the run, so the expected text takes it from the run's
  // state.
  EXPECT_EQ(events[0].text, std::wstring(ProgramTitle()) + L" started a cleanup.\r\nLog: " + run.LogFile +
                                L"\r\nReport: C:\\Reports\\pc1.json");
  const int exitCode = RunExitCode(run);
  // The sample machine may or may not end up needing a restart, so the expected id follows the
  // exit code. The text checked below is the same for both.
  EXPECT_EQ(events[1].id, exitCode == kExitRestartRequired ? kEventRestartRequired : kEventCompleted);
  const std::wstring& end = events[1].text;
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this.
  EXPECT_EQ(end.rfind(L"Driver File Cleaner completed successfully.\r\nRemoved: ", 0), 0u) << Narrow(end);
  EXPECT_TRUE(Holds(end, L"\r\nDone: " + std::to_wstring(run.DoneCount) + L", errors: 0, exit code: " +
                             std::to_wstring(exitCode) + L"\r\nLog: " + run.LogFile + L"\r\nReport: C:\\Reports\\pc1.json"))
      << Narrow(end);
  // Guards against a run that found next to nothing and still met the checks above.
  EXPECT_GT(run.DoneCount, 10);
}

// An event the log refuses costs the run nothing.
TEST(RunEvents, ALogThatRefusesEventsChangesNoOutcome) {
  // Two equal machines that differ only in the refusing log, so the second run supplies the
  // expected exit code and error count.
  sim::SampleMachine refusing, writing;
  refusing.machine.events.failWith = kErrorAccessDenied;
  RunState refused, written;
  refused.BackupAsked = written.BackupAsked = BackupChoice::Skip;
  RunOn(refusing.machine, refused);
  RunOn(writing.machine, written);
  EXPECT_EQ(RunExitCode(refused), RunExitCode(written));
  EXPECT_EQ(refused.ErrorCount, written.ErrorCount);
}

// The outcome the exit code gives, one event id for each; a stop outranks the rest.
TEST(RunEvents, EachOutcomeHasItsOwnIdAndType) {
  // Each case sets only the counts and flags that decide the outcome. With one error and one busy
  // installer, every error is a busy one, so the busy event wins over the error event. The stopped
  // case also has an error, to show that the stop comes first.
  struct Case {
    const char* name;
    void (*set)(RunState&);
    std::uint32_t id;
    EventType type;
  } cases[] = {
      {"completed", [](RunState& r) { r.DoneCount = 3; }, kEventCompleted, EventType::Information},
      {"nothing to clean", [](RunState&) {}, kEventNothingToClean, EventType::Information},
      {"with errors", [](RunState& r) { r.DoneCount = 3, r.ErrorCount = 1; }, kEventCompletedWithErrors,
       EventType::Error},
      {"restart required", [](RunState& r) { r.DoneCount = 3, r.RestartRequired = true; }, kEventRestartRequired,
       EventType::Warning},
      {"installer busy", [](RunState& r) { r.DoneCount = 3, r.ErrorCount = 1, r.InstallerBusyCount = 1; },
       kEventInstallerBusy, EventType::Warning},
      {"stopped", [](RunState& r) { r.DoneCount = 3, r.ErrorCount = 1, r.StoppedFor = StopReason::Timeout; },
       kEventStopped, EventType::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    Platform os = machine.platform();
    RunState run;
    c.set(run);
    StatusChannel channel;
    CleanupContext ctx{os, run, channel};
    // Called directly on a prepared state, with no run before it, so the closing event is the only
    // one in the log.
    ReportRunEnd(ctx, RunKind::Cleanup, {}, L"closing");
    ASSERT_EQ(machine.events.events.size(), 1u);
    EXPECT_EQ(machine.events.events[0].id, c.id);
    EXPECT_EQ(machine.events.events[0].type, c.type);
  }
}

TEST(RunEvents, APreviewWritesNone) {
  sim::SampleMachine sample;
  RunState run;
  RunOn(sample.machine, run, true);
  EXPECT_TRUE(sample.machine.events.events.empty());
  // Shows that the run got as far as having a log, so the empty event list does not come from a
  // run that never began.
  EXPECT_FALSE(run.LogFile.empty());
}

// A repair of what an earlier run left has its own event, with what it did.
TEST(RunEvents, TheRepairOfAnInterruptedRunIsReported) {
  sim::SampleMachine sample;
  {
    Platform os = sample.machine.platform();
    RunState earlier;
    StatusChannel channel;
    CleanupContext ctx{os, earlier, channel};
    MarkImageServiceStopped(ctx);
  }
  // The service is set to stopped by hand, so the machine has both the mark and a stopped service,
  // as after an interruption.
  sample.machine.services.Find(L"stisvc")->status.currentState = kServiceStopped;
  RunState run;
  run.BackupAsked = BackupChoice::Skip;
  RunOn(sample.machine, run);
  const Events& events = sample.machine.events.events;
  // The last id is taken from the list itself, so any outcome is accepted. What is checked is the
  // start, then the repair, and three events in all.
  ASSERT_EQ(Ids(events), (std::vector<std::uint32_t>{kEventCleanupStarted, kEventRepaired, events.back().id}));
  EXPECT_TRUE(Holds(events[1].text, L"\r\nAn earlier run left the WIA service stopped; starting it again...\r\nLog: "))
      << Narrow(events[1].text);
}

// A restore says its start and its closing line.
TEST(RunEvents, ARestoreSaysItsStartAndOutcome) {
  sim::SampleMachine sample;
  RunState cleanup;
  // BackupAsked keeps its default here, unlike in the tests that skip the backup, because the
  // restore needs the folder this run makes.
  RunOn(sample.machine, cleanup);
  ASSERT_EQ(cleanup.Backup.result, BackupResult::Made);
  // Drops the cleanup's events, so that the list below holds the restore's alone.
  sample.machine.events.events.clear();

  Platform os = sample.machine.platform();
  RunState run;
  run.Log = std::make_shared<KeptLog>(os, LogFormat::Plain, 1);
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  RestoreWithoutWindow(ctx, cleanup.Backup.folder, [](const std::wstring&) {});
  const Events& events = sample.machine.events.events;
  ASSERT_EQ(Ids(events), (std::vector<std::uint32_t>{kEventRestoreStarted, kEventRestoreCompleted}));
  EXPECT_TRUE(Holds(events[0].text, L" started a restore.\r\nLog: " + run.LogFile)) << Narrow(events[0].text);
  EXPECT_EQ(events[1].text.rfind(L"Restore finished: ", 0), 0u) << Narrow(events[1].text);
  // The restore has a log of its own, so its events do not point to the cleanup's.
  EXPECT_NE(run.LogFile, cleanup.LogFile);
}

}  // namespace
}  // namespace kdc::test
