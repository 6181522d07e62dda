#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>

#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/restore/Restore.h"
#include "engine/run/Options.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

constexpr wchar_t kBob[] = L"S-1-5-21-1-2-3-1002";
constexpr std::uint32_t kFrequencyBefore = 1440;
constexpr wchar_t kStoppedClosing[] = L"Driver File Cleaner was stopped before the end of its run.";

// The sample PC with what a run must put back however it ends: the image-acquisition service it
// stops, a signed-out user whose hive it loads, the restore point's frequency it changes, and the
// backup it keeps.
struct GuardedRun {
  GuardedRun() {
    sim::SimMachine& m = sample.machine;
    m.systemRestore.frequency = kFrequencyBefore;
    m.files.AddFolder(L"C:\\ProgramData");
    m.registry
        .AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" +
                                           std::wstring(kBob))
        .SetString(L"ProfileImagePath", L"C:\\Users\\bob", RegValueType::ExpandString);
    m.processes.accountNames[kBob] = L"KIM-PC\\bob";
    m.files.AddFile(L"C:\\Users\\bob\\NTUSER.DAT");
    sim::SimRegNode* node = &m.registry.AddHiveFile(L"C:\\Users\\bob\\NTUSER.DAT");
    for (const wchar_t* name : {L"SOFTWARE", L"Kestrovan", L"Tapwise 4.0"}) node = &m.registry.AddChild(*node, name);
    channel.InitStatusChannel();
  }

  void Run() {
    CleanupContext ctx{os, run, channel};
    OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    dialog.Pump(channel);
  }
  std::vector<std::wstring> Lines() const { return StatusLines(channel.StatusText()); }
  bool HasLine(const std::wstring& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  nlohmann::json Report() { return nlohmann::json::parse(RunReportJson(run, {L"1.0", L"PC", RunExitCode(run)})); }

  // Every step that puts the PC back ran: the service runs, no hive of the run's is loaded, the
  // frequency is as it was, no restore point is left open, the backup has its journal, the run
  // ended with its summary and closing line, and the window was told.
  void ExpectThePcPutBack(const std::string& where) {
    sim::SimMachine& m = sample.machine;
    EXPECT_EQ(m.services.Find(L"stisvc")->status.currentState, kServiceRunning) << where;
    EXPECT_TRUE(m.registry.loadedHives.empty()) << where;
    EXPECT_EQ(m.systemRestore.frequency, std::optional<std::uint32_t>(kFrequencyBefore)) << where;
    EXPECT_TRUE(std::none_of(m.systemRestore.points.begin(), m.systemRestore.points.end(),
                             [](const auto& point) { return point.open; }))
        << where;
    if (run.Backup.result != BackupResult::NotAsked && !run.Backup.folder.empty()) {
      EXPECT_TRUE(m.files.Exists(run.Backup.folder + L"\\journal.jsonl")) << where;
    }
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty()) << where;
    EXPECT_EQ(lines.back(), ClosingLine(run)) << where;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
      return line.rfind(L"Removed: ", 0) == 0;
    })) << where;
    EXPECT_TRUE(dialog.finished) << where;
    EXPECT_EQ(RunExitCode(run), kExitCompletedWithErrors) << where;
  }

  sim::SampleMachine sample;
  Platform os = sample.machine.platform();
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
};

}  // namespace

// Memory running out at any stage fails that stage with a line and an error, skips the rest of the
// work and still runs every step that puts the PC back.
TEST(StageGuard, AnExceptionAtAnyStageFailsItAndTheEndStepsStillRun) {
  const std::vector<std::wstring> stages = {
      L"Starting the backup",          L"Looking for an earlier run",   L"Stopping the Tapwise 4.0 service",
      L"Listing the installed products", L"Listing the installed models", L"Listing the scanner devices",
      L"Creating a restore point",     L"Removing the devices",         L"Uninstalling the products",
      L"Removing the driver packages", L"Listing the files and registry keys", L"Stopping the WIA service",
      L"Removing files and folders",   L"Removing registry keys",
  };
  for (const auto& stage : stages) {
    GuardedRun f;
    f.run.BeforeStage = [&](const std::wstring& doing) {
      if (doing == stage) throw std::bad_alloc();
    };
    f.Run();
    const std::string where = Utf8(stage);
    EXPECT_TRUE(f.HasLine(stage + L" failed: an unexpected error (out of memory).")) << where;
    EXPECT_EQ(f.run.StoppedFor, StopReason::Error) << where;
    EXPECT_EQ(f.Lines().back(), kStoppedClosing) << where;
    EXPECT_EQ(f.Report()["stopped"]["reason"], "error") << where;
    f.ExpectThePcPutBack(where);
  }
}

// An end step that fails is said and counted, and the end steps after it run all the same.
TEST(StageGuard, AnEndStepThatFailsLeavesTheOthersToRun) {
  for (const std::wstring step : {L"Starting the WIA service", L"Ending the restore point", L"Finishing the backup",
                                  L"Checking what is left", L"Summing up the run"}) {
    GuardedRun f;
    f.run.BeforeStage = [&](const std::wstring& doing) {
      if (doing == step) throw std::bad_alloc();
    };
    f.Run();
    const std::string where = Utf8(step);
    EXPECT_TRUE(f.HasLine(step + L" failed: an unexpected error (out of memory).")) << where;
    EXPECT_EQ(f.Lines().back(), L"Driver File completed with errors!") << where;
    EXPECT_TRUE(f.dialog.finished) << where;
    EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors) << where;
    EXPECT_TRUE(f.sample.machine.registry.loadedHives.empty()) << where;
    EXPECT_EQ(f.sample.machine.systemRestore.frequency, std::optional<std::uint32_t>(kFrequencyBefore)) << where;
  }
}

// Inside a stage, where a change is undone by the step that made it: the frequency while Windows
// makes the point, a signed-out user's hive while it is loaded (for its folders and for its keys).
TEST(StageGuard, AnExceptionInsideAChangeStillPutsItBack) {
  {
    GuardedRun f;
    f.sample.machine.systemRestore.duringBegin = [] { throw std::bad_alloc(); };
    f.Run();
    EXPECT_EQ(f.sample.machine.systemRestore.frequencyAtBegin, std::optional<std::uint32_t>(0));
    EXPECT_TRUE(f.HasLine(L"Creating a restore point failed: an unexpected error (out of memory)."));
    f.ExpectThePcPutBack("restore point");
  }
  {
    // Begun, and the listing that would confirm it fails: the point is still ended.
    GuardedRun f;
    sim::SimSystemRestore& restore = f.sample.machine.systemRestore;
    restore.duringList = [&] {
      if (restore.beginCalls > 0) throw std::bad_alloc();
    };
    f.Run();
    ASSERT_EQ(restore.points.size(), 1u);
    f.ExpectThePcPutBack("restore point begun");
  }
  for (const std::wstring stage : {L"Listing the files and registry keys", L"Removing registry keys"}) {
    GuardedRun f;
    sim::SimRegistry& registry = f.sample.machine.registry;
    bool armed = false;
    f.run.BeforeStage = [&](const std::wstring& doing) { armed = doing == stage; };
    registry.beforeOpen = [&] {
      if (armed && !registry.loadedHives.empty()) throw std::bad_alloc();
    };
    f.Run();
    const std::string where = Utf8(stage);
    EXPECT_GE(registry.hiveLoads, 1) << where;
    EXPECT_TRUE(f.HasLine(stage + L" failed: an unexpected error (out of memory).")) << where;
    f.ExpectThePcPutBack(where);
  }
}

// A stop asked for at each safe point between stages skips what is left and runs the end steps;
// the line, the closing line, the exit code and the report say so.
TEST(StageGuard, AStopAtEachStageSkipsTheRestAndRunsTheEndSteps) {
  struct Case {
    const wchar_t* askedIn;
    StopReason reason;
    const wchar_t* line;
  } cases[] = {
      {L"Stopping the Tapwise 4.0 service", StopReason::Asked,
       L"Stopped as asked: not done: devices, uninstalls, driver packages, files and folders, registry keys."},
      {L"Creating a restore point", StopReason::Shutdown,
       L"Stopped because Windows is ending the session: not done: devices, uninstalls, driver packages, files and "
       L"folders, registry keys."},
      {L"Removing the devices", StopReason::Asked,
       L"Stopped as asked: not done: the rest of devices, uninstalls, driver packages, files and folders, registry "
       L"keys."},
      {L"Uninstalling the products", StopReason::Asked,
       L"Stopped as asked: not done: the rest of uninstalls, driver packages, files and folders, registry keys."},
      {L"Stopping the WIA service", StopReason::Asked,
       L"Stopped as asked: not done: files and folders, registry keys."},
      {L"Removing files and folders", StopReason::Asked,
       L"Stopped as asked: not done: the rest of files and folders, registry keys."},
      {L"Removing registry keys", StopReason::Shutdown,
       L"Stopped because Windows is ending the session: not done: the rest of registry keys."},
  };
  for (const auto& c : cases) {
    GuardedRun f;
    f.run.BeforeStage = [&](const std::wstring& doing) {
      if (doing == c.askedIn) f.run.Stop.Request(c.reason);
    };
    f.Run();
    const std::string where = Utf8(c.askedIn);
    EXPECT_TRUE(f.HasLine(c.line)) << where;
    EXPECT_EQ(f.run.StoppedFor, c.reason) << where;
    EXPECT_EQ(f.Lines().back(), kStoppedClosing) << where;
    EXPECT_FALSE(f.HasLine(L"Checking what is left...")) << where;
    const auto report = f.Report();
    EXPECT_EQ(report["stopped"]["reason"], Utf8(StopReasonName(c.reason))) << where;
    EXPECT_EQ(report["exitCode"], kExitCompletedWithErrors) << where;
    f.ExpectThePcPutBack(where);
  }
}

// Inside the long loops the stop is looked at item by item: the file pass stops after the entry it
// was asked at, and the maker's products after the first are not uninstalled.
TEST(StageGuard, AStopInsideALoopEndsItAfterTheCurrentItem) {
  {
    GuardedRun f;
    const auto there = [&f] {
      return std::count_if(f.sample.makerFiles.begin(), f.sample.makerFiles.end(),
                           [&](const std::wstring& path) { return f.sample.machine.files.Exists(path); });
    };
    std::ptrdiff_t atStart = -1;
    f.run.BeforeStage = [&](const std::wstring& doing) {
      if (doing == L"Removing files and folders") atStart = there();
    };
    // Asked once the pass has deleted its first file.
    const auto askOnceOneIsGone = [&](const std::wstring&) {
      if (atStart >= 0 && there() < atStart) f.run.Stop.Request(StopReason::Asked);
    };
    f.sample.machine.files.beforeOpenEntry = askOnceOneIsGone;
    f.sample.machine.files.beforeOpenInside = askOnceOneIsGone;
    f.Run();
    ASSERT_GT(atStart, 0);
    EXPECT_LT(there(), atStart);
    EXPECT_GT(there(), 0);
    EXPECT_TRUE(f.HasLine(L"Stopped as asked: not done: the rest of files and folders, registry keys."));
    f.ExpectThePcPutBack("file pass");
  }
  {
    GuardedRun f;
    const std::wstring msiexec = f.sample.machine.folders.systemFolder + L"\\msiexec.exe";
    // Asked while the first uninstaller runs: its wait ends at the next slice, the next is never started.
    f.sample.machine.processes.hangingPrograms.insert(msiexec);
    std::size_t starts = 0;
    f.sample.machine.processes.InstallProgram(msiexec, [&](const ProcessStart&) {
      ++starts;
      f.run.Stop.Request(StopReason::Asked);
      return 0u;
    });
    f.Run();
    EXPECT_EQ(starts, 1u);
    const auto lines = f.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
      return line.find(L": the run is stopping; it is still running.") != std::wstring::npos;
    }));
    f.ExpectThePcPutBack("uninstalls");
  }
}

// /timeout on the virtual clock: an uninstaller that never ends is waited for only as long as the
// run's budget lasts, not its own 30 minutes; the run then stops the same way.
TEST(StageGuard, TheTimeoutCutsTheWaitsAndStopsTheRun) {
  GuardedRun f;
  sim::SimMachine& m = f.sample.machine;
  m.processes.hangingPrograms.insert(m.folders.systemFolder + L"\\msiexec.exe");
  f.run.Stop.SetBudgetMinutes(2);
  const std::uint32_t begun = m.clock.now;
  f.Run();
  // Two minutes and the service polls and pauses around them; far from one uninstaller's 30 minutes.
  EXPECT_LT(m.clock.now - begun, 5u * 60 * 1000);
  EXPECT_EQ(f.run.StoppedFor, StopReason::Timeout);
  EXPECT_TRUE(f.HasLine(L"Stopped after 2 minutes: not done: the rest of uninstalls, driver packages, files and "
                        L"folders, registry keys."));
  const auto report = f.Report();
  EXPECT_EQ(report["stopped"]["reason"], "timeout");
  EXPECT_EQ(report["stopped"]["afterMinutes"], 2);
  f.ExpectThePcPutBack("timeout");

  GuardedRun whole;
  whole.Run();
  EXPECT_TRUE(whole.Report()["stopped"].is_null());
}

TEST(StageGuard, TheRemainingBudgetIsWhatWaitsMayTake) {
  sim::SimClock clock;
  RunStop stop;
  EXPECT_EQ(stop.RemainingMs(clock), RunStop::kNoBudget);
  stop.SetBudgetMinutes(1);
  clock.now = 0xFFFFFFFFu - 1000;  // the tick count wraps during the run
  stop.StartClock(clock);
  clock.Sleep(59000);
  EXPECT_EQ(stop.RemainingMs(clock), 1000u);
  EXPECT_FALSE(stop.Due(clock));
  clock.Sleep(1000);
  EXPECT_EQ(stop.RemainingMs(clock), 0u);
  EXPECT_TRUE(stop.Due(clock));
  stop.Request(StopReason::Asked);  // the first reason stays
  EXPECT_EQ(stop.Reason(), StopReason::Timeout);
}

// The restore's top level: an exception while a user's hive is loaded for its keys (as the first
// of them is made again) still unloads it and gives the closing line.
TEST(StageGuard, ARestoreThatFailsStillUnloadsAndCloses) {
  GuardedRun f;
  f.Run();
  ASSERT_EQ(f.run.Backup.result, BackupResult::Made);
  RunState restoreRun;
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  sim::SimRegistry& registry = f.sample.machine.registry;
  registry.afterCreateChild = [&](const std::wstring&) {
    if (!registry.loadedHives.empty()) throw std::bad_alloc();
  };
  const int loadsBefore = registry.hiveLoads;
  CleanupContext ctx{f.os, restoreRun, channel};
  RunRestore(ctx, f.run.Backup.folder);
  dialog.Pump(channel);
  const auto lines = StatusLines(channel.StatusText());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), L"Restoring failed: an unexpected error (out of memory).") !=
              lines.end());
  EXPECT_EQ(lines.back().rfind(L"Restore finished: ", 0), 0u) << Utf8(lines.back());
  EXPECT_GT(registry.hiveLoads, loadsBefore);
  EXPECT_TRUE(registry.loadedHives.empty());
  EXPECT_EQ(RunExitCode(restoreRun), kExitCompletedWithErrors);
}

}  // namespace kdc::test
