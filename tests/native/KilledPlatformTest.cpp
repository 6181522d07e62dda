// The harness of the crash-consistency tests, checked on its own: a killed platform lets nothing
// through from the killed call on, and a run that finishes, restored from its backup, gives the
// machine back by the same comparison the interrupted runs are held to.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "CrashRun.h"
#include "engine/run/Options.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

// What of the machine lies outside its disk and registry, in words.
std::wstring OtherState(sim::SimMachine& machine) {
  std::wstring text;
  for (auto& [name, service] : machine.services.services)
    text += name + L"=" + std::to_wstring(service.status.currentState) + L" ";
  for (const auto& hive : machine.registry.loadedHives) text += L"hive " + hive + L" ";
  text += L"frequency " + (machine.systemRestore.frequency ? std::to_wstring(*machine.systemRestore.frequency) : L"-");
  text += L" points " + std::to_wstring(machine.systemRestore.points.size());
  text += L" devices " + std::to_wstring(machine.devices.removed.size());
  text += L" ended " + std::to_wstring(machine.processes.terminated.size());
  text += L" started " + std::to_wstring(machine.processes.started.size());
  text += L" packages " + std::to_wstring(machine.driverStore.removals.size());
  text += L" restart " + std::to_wstring(machine.files.deleteAtRestart.size());
  return text;
}

// A restore's text without the name of its backup folder, which the time of the run gives.
std::string WithoutBackupName(const std::wstring& text) {
  return Narrow(std::regex_replace(text, std::wregex(L"Backups\\\\[0-9]{8}-[0-9]{6}"), L"Backups\\<run>"));
}

TEST(KilledPlatform, NothingReachesTheMachineFromTheKilledCallOn) {
  const std::vector<TracedCall> trace = TraceSampleRun();
  ASSERT_GT(trace.size(), 1000u);
  int points = 0, wentOn = 0;
  for (std::uint64_t killAt = 0; killAt < trace.size(); killAt += trace.size() / 23 + 1) {
    ++points;
    CrashRun crash(killAt);
    SCOPED_TRACE("killed at call " + std::to_string(killAt) + " (" + trace[killAt].name + ")");
    MachineState atKill;
    std::wstring otherAtKill;
    crash.atKill = [&] { atKill = crash.m.Read(), otherAtKill = OtherState(crash.m.machine); };
    crash.Run();
    EXPECT_EQ(crash.callAtKill, std::wstring(trace[killAt].name, trace[killAt].name + std::strlen(trace[killAt].name)));
    // A call whose failure ends what is left of the run leaves nothing after it to refuse; most
    // points must still see the run go on, or the check below proves nothing.
    EXPECT_GE(crash.killed.calls(), killAt + 1);
    if (crash.killed.calls() > killAt + 1) ++wentOn;
    const std::vector<std::wstring> changed = Differences(atKill, crash.m.Read(), {});
    EXPECT_TRUE(changed.empty()) << Narrow(changed.front());
    EXPECT_EQ(Narrow(OtherState(crash.m.machine)), Narrow(otherAtKill));
  }
  EXPECT_GE(wentOn, points - 2) << "the run did not go on after most kills";
}

TEST(KilledPlatform, AFinishedRunRestoredFromItsBackupGivesTheMachineBack) {
  CrashRun crash(kNoCall);
  crash.Run();
  ASSERT_TRUE(crash.finished) << crash.exceptionLeft << Narrow(crash.runText);
  EXPECT_EQ(crash.killed.calls(), TraceSampleRun().size()) << "the sample run makes the same calls each time";
  crash.RestartAndRestore();
  EXPECT_EQ(RunExitCode(crash.restore), kExitCompleted) << Narrow(crash.restoreText);
  for (const auto& difference : crash.Differences()) ADD_FAILURE() << Narrow(difference);
  for (const auto& left : crash.StateLeftBehind()) ADD_FAILURE() << Narrow(left);
}

// The forked runs find what runs made one by one find.
TEST(KilledPlatform, AKillInAForkedRunFindsWhatASeparateRunFinds) {
  const std::vector<TracedCall> trace = TraceSampleRun();
  const std::set<std::uint64_t> kills = {5, trace.size() / 2, trace.size() - 40};
  const std::map<std::uint64_t, CrashFinding> forked = KillAtEach(kills);
  ASSERT_EQ(forked.size(), kills.size());
  for (std::uint64_t killAt : kills) {
    SCOPED_TRACE("killed at call " + std::to_string(killAt));
    CrashRun crash(killAt);
    crash.Run();
    crash.RestartAndRestore();
    const CrashFinding& found = forked.at(killAt);
    EXPECT_EQ(Narrow(found.callName), Narrow(crash.callAtKill));
    EXPECT_EQ(found.differences, crash.Differences());
    EXPECT_EQ(found.leftBehind, crash.StateLeftBehind());
    EXPECT_EQ(WithoutBackupName(found.restoreText), WithoutBackupName(crash.restoreText));
  }
}

}  // namespace
}  // namespace kdc::test
