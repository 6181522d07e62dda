#include <gtest/gtest.h>

#include "FakeDialog.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/ServiceControl.h"
#include "platform/sim/SimMachine.h"

namespace kdc::test {

struct ServiceFixture {
  sim::SimMachine machine;
  Platform os = machine.platform();
  sim::SimService& Add(std::uint32_t state, std::uint32_t waitHint = 0) {
    auto& s = machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", state);
    s.status.waitHint = waitHint;
    return s;
  }
  std::uint32_t Elapsed(std::uint32_t from) const { return machine.clock.now - from; }
};

// The pauses between looks start short, double, and then stay at the service's own interval.
void ExpectPollsGrowTo(const std::vector<std::uint32_t>& sleeps, std::uint32_t interval) {
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front(), 20u);
  for (std::size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], std::min(sleeps[i - 1] * 2, interval)) << i;
  EXPECT_EQ(sleeps.back(), interval);
}

TEST(ServiceControl, AlreadyStoppedIsOneQueryAndNoRequest) {
  ServiceFixture f;
  auto& s = f.Add(kServiceStopped);
  ControlNamedService(f.os, ServiceAction::Stop, L"stisvc");
  EXPECT_EQ(s.queries, 1);
  EXPECT_EQ(s.stopRequests, 0);
}

TEST(ServiceControl, StopAlreadyPendingIsWaitedForWithoutARequest) {
  ServiceFixture f;
  auto& s = f.Add(kServiceStopPending, 1000);
  s.At(f.machine.clock.now + 3000, kServiceStopped);
  const auto start = f.machine.clock.now;
  ControlNamedService(f.os, ServiceAction::Stop, L"Windows Image Acquisition (WIA)");
  EXPECT_EQ(s.stopRequests, 0);
  EXPECT_EQ(s.status.currentState, kServiceStopped);
  EXPECT_GE(f.Elapsed(start), 3000u);
  EXPECT_LE(f.Elapsed(start), 3000u + 1000u);  // seen within one of its polls
}

// A service that changes state at once (most do) is seen within milliseconds, not after a whole
// poll; one that takes longer is asked at most once a poll of its own once the first looks are over.
TEST(ServiceControl, AQuickChangeIsSeenAtOnceAndTheLooksSlowDownToTheServicesInterval) {
  struct Case {
    ServiceAction action;
    std::uint32_t takesMs, seenWithinMs;
  } cases[] = {
      {ServiceAction::Stop, 30, 60},    {ServiceAction::Start, 30, 60},    {ServiceAction::Stop, 0, 20},
      {ServiceAction::Start, 200, 300}, {ServiceAction::Stop, 5000, 6000}, {ServiceAction::Start, 5000, 6000},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    auto& s = f.Add(c.action == ServiceAction::Stop ? kServiceRunning : kServiceStopped);
    const std::uint32_t pending = c.action == ServiceAction::Stop ? kServiceStopPending : kServiceStartPending;
    const std::uint32_t reached = c.action == ServiceAction::Stop ? kServiceStopped : kServiceRunning;
    auto pend = [&](sim::SimService& svc, std::uint32_t now) {
      svc.status = {pending, 1, 0};
      svc.At(now + c.takesMs, reached);
      return kErrorSuccess;
    };
    s.onStop = pend;
    s.onStart = pend;
    const auto start = f.machine.clock.now;
    EXPECT_EQ(ControlNamedService(f.os, c.action, L"stisvc").result, ServiceOutcome::Result::Reached) << c.takesMs;
    EXPECT_GE(f.Elapsed(start), c.takesMs);
    EXPECT_LE(f.Elapsed(start), c.seenWithinMs) << c.takesMs;
    EXPECT_LE(s.queries, 12) << c.takesMs;  // never a busy loop
  }
}

TEST(ServiceControl, ServiceThatIgnoresTheStopIsGivenUpAfterTheLimit) {
  ServiceFixture f;
  auto& s = f.Add(kServiceRunning, 4000);
  s.onStop = [](sim::SimService& svc, std::uint32_t) {
    svc.status = {kServiceStopPending, 1, 4000};  // pending for ever
    return kErrorSuccess;
  };
  const auto start = f.machine.clock.now;
  ControlNamedService(f.os, ServiceAction::Stop, L"stisvc");
  EXPECT_EQ(s.stopRequests, 1);
  // Given up at the first check past 15000 ms, so at most one wait hint late.
  EXPECT_GT(f.Elapsed(start), 15000u);
  EXPECT_LE(f.Elapsed(start), 15000u + 4000u);
}

TEST(ServiceControl, PendingStateThatTurnsToRunningGetsTheRequestAfterwards) {
  ServiceFixture f;
  auto& s = f.Add(kServiceStopPending, 500);
  s.At(f.machine.clock.now + 500, kServiceRunning);
  ControlNamedService(f.os, ServiceAction::Stop, L"stisvc");
  EXPECT_EQ(s.stopRequests, 1);
  EXPECT_EQ(s.status.currentState, kServiceStopped);
}

TEST(ServiceControl, StartKeepsWaitingWhileTheCheckPointRises) {
  ServiceFixture f;
  auto& s = f.Add(kServiceStopped);
  s.onStart = [&f](sim::SimService& svc, std::uint32_t now) {
    // 2 s wait hint, progress every 3 s for a minute, then running.
    svc.status = {kServiceStartPending, 1, 2000};
    for (std::uint32_t i = 1; i <= 20; ++i) svc.At(now + i * 3000, kServiceStartPending, 1 + i, 2000);
    svc.At(now + 61000, kServiceRunning);
    (void)f;
    return kErrorSuccess;
  };
  const auto start = f.machine.clock.now;
  ControlNamedService(f.os, ServiceAction::Start, L"stisvc");
  EXPECT_EQ(s.status.currentState, kServiceRunning);
  EXPECT_GE(f.Elapsed(start), 61000u);
  // After the first quick looks the start sleeps a tenth of the hint, but never less than a second.
  ExpectPollsGrowTo(f.machine.clock.sleeps, 1000u);
}

// Progress that never ends does not hold the run for ever: five minutes in all.
TEST(ServiceControl, AStartWhoseCheckPointRisesForEverEndsAfterFiveMinutes) {
  ServiceFixture f;
  auto& s = f.Add(kServiceStopped);
  s.onStart = [](sim::SimService& svc, std::uint32_t now) {
    svc.status = {kServiceStartPending, 1, 2000};
    for (std::uint32_t i = 1; i <= 1000; ++i) svc.At(now + i * 1000, kServiceStartPending, 1 + i, 2000);
    return kErrorSuccess;
  };
  const auto start = f.machine.clock.now;
  EXPECT_EQ(ControlNamedService(f.os, ServiceAction::Start, L"stisvc"),
            (ServiceOutcome{ServiceOutcome::Result::Failed, kErrorServiceRequestTimeout}));
  EXPECT_GE(f.Elapsed(start), kServiceStartLimitMs);
  EXPECT_LE(f.Elapsed(start), kServiceStartLimitMs + 1000);
}

TEST(ServiceControl, WaitsSleepATenthOfTheHintWithinOneToTenSecondsAndEndWithinTheLimit) {
  struct Case {
    std::uint32_t waitHint, sleep;
  } cases[] = {{0, 1000}, {4000, 1000}, {50000, 5000}, {200000, 10000}, {0xFFFFFFFFu, 10000}};
  for (const auto& c : cases) {
    ServiceFixture stop;
    auto& s = stop.Add(kServiceRunning, c.waitHint);
    s.onStop = [&c](sim::SimService& svc, std::uint32_t) {
      svc.status = {kServiceStopPending, 1, c.waitHint};  // never stops
      return kErrorSuccess;
    };
    auto start = stop.machine.clock.now;
    ControlNamedService(stop.os, ServiceAction::Stop, L"stisvc");
    EXPECT_GT(stop.Elapsed(start), 15000u) << c.waitHint;
    EXPECT_LE(stop.Elapsed(start), 15000u + c.sleep) << c.waitHint;
    ExpectPollsGrowTo(stop.machine.clock.sleeps, c.sleep);

    ServiceFixture begin;
    begin.Add(kServiceStopped).onStart = [&c](sim::SimService& svc, std::uint32_t) {
      svc.status = {kServiceStartPending, 1, c.waitHint};  // no progress
      return kErrorSuccess;
    };
    start = begin.machine.clock.now;
    ControlNamedService(begin.os, ServiceAction::Start, L"stisvc");
    // Given up once the 30 s Windows gives a start are over and more than the hint, at most 15 s,
    // passed without progress.
    EXPECT_GE(begin.Elapsed(start), 30000u) << c.waitHint;
    EXPECT_LE(begin.Elapsed(start), 30000u + c.sleep) << c.waitHint;
    ExpectPollsGrowTo(begin.machine.clock.sleeps, c.sleep);
  }
}

// A start that shows no progress (no hint, no check point) is not given up within the time Windows
// gives a service: 30 s, or ServicesPipeTimeout when that is longer (at most the five-minute limit).
TEST(ServiceControl, ASlowStartHasTheTimeWindowsGivesAService) {
  struct Case {
    std::optional<std::uint32_t> pipeTimeout;
    std::uint32_t runsAfter;
    bool started;
  } cases[] = {
      {std::nullopt, 25000, true}, {std::nullopt, 40000, false}, {10000, 25000, true},         {90000, 80000, true},
      {90000, 100000, false},      {0xFFFFFFFFu, 290000, true},  {0xFFFFFFFFu, 320000, false},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    if (c.pipeTimeout) {
      const std::uint32_t ms = *c.pipeTimeout;
      f.machine.registry.AddKey(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control")
          .SetRaw(L"ServicesPipeTimeout", kRegDword,
                  {static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8),
                   static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 24)});
    }
    f.Add(kServiceStopped).onStart = [&c](sim::SimService& svc, std::uint32_t now) {
      svc.status = {kServiceStartPending, 0, 0};
      svc.At(now + c.runsAfter, kServiceRunning);
      return kErrorSuccess;
    };
    const ServiceOutcome outcome = ControlNamedService(f.os, ServiceAction::Start, L"stisvc");
    EXPECT_EQ(outcome.result == ServiceOutcome::Result::Reached, c.started)
        << c.pipeTimeout.value_or(0) << " " << c.runsAfter;
  }
}

TEST(ServiceControl, StartOfARunningServiceReturnsAtOnce) {
  ServiceFixture f;
  auto& s = f.Add(kServiceRunning);
  ControlNamedService(f.os, ServiceAction::Start, L"stisvc");
  EXPECT_EQ(s.startRequests, 1);
  EXPECT_EQ(s.queries, 0);
}

TEST(ServiceControl, UnknownServiceOrManagerDoesNothing) {
  ServiceFixture f;
  auto& s = f.Add(kServiceRunning);
  // No such service is no failure; a manager that cannot be opened is one, and says why.
  EXPECT_EQ(ControlNamedService(f.os, ServiceAction::Stop, L"No Such Service"), ServiceOutcome{});
  f.machine.services.managerError = kErrorAccessDenied;
  EXPECT_EQ(ControlNamedService(f.os, ServiceAction::Stop, L"stisvc"),
            (ServiceOutcome{ServiceOutcome::Result::Failed, kErrorAccessDenied}));
  EXPECT_EQ(s.queries + s.stopRequests, 0);
}

TEST(ServiceControl, TickCountWrapIsHarmless) {
  ServiceFixture f;
  f.machine.clock.now = 0xFFFFF000u;
  auto& s = f.Add(kServiceStopPending, 1000);
  s.At(f.machine.clock.now + 5000, kServiceStopped);  // wraps past zero
  ControlNamedService(f.os, ServiceAction::Stop, L"stisvc");
  EXPECT_EQ(s.status.currentState, kServiceStopped);
  EXPECT_EQ(s.stopRequests, 0);
}

TEST(MonitorProcess, EveryMatchingProcessEnds) {
  struct Case {
    std::vector<std::wstring> names;
    std::vector<std::uint32_t> ended;  // indexes into names
  } cases[] = {
      {{L"explorer.exe", L"TWMONEX.exe", L"twmonex.exe"}, {1, 2}},  // one per signed-in user
      {{L"twmonex.exe"}, {0}},                                      // upper-cased before the test
      {{L"TWMONEX_v2.EXE"}, {0}},                                   // a prefix match
      {{L"xTWMONEX.exe"}, {}},                                      // anything before it does not match
      {{L"TWMONE.exe"}, {}},
  };
  for (const auto& c : cases) {
    sim::SimMachine machine;
    std::uint32_t pid = 100;
    for (const auto& name : c.names) machine.processes.running.push_back({pid++, name});
    EXPECT_EQ(TerminateMonitorProcess(machine.processes), !c.ended.empty());
    std::vector<std::uint32_t> expected;
    for (auto index : c.ended) expected.push_back(100 + index);
    EXPECT_EQ(machine.processes.terminated, expected);
  }
}

TEST(MonitorProcess, OneThatCannotBeEndedDoesNotStopTheOthers) {
  sim::SimMachine machine;
  machine.processes.running.push_back({7, L"TWMONEX.exe", false, kErrorInvalidParameter});
  machine.processes.running.push_back({8, L"TWMONEX.exe", /*needsDebugPrivilege=*/true});
  machine.processes.running.push_back({9, L"TWMONEX.exe", /*needsDebugPrivilege=*/true});
  EXPECT_TRUE(TerminateMonitorProcess(machine.processes));
  EXPECT_EQ(machine.processes.terminated, (std::vector<std::uint32_t>{8, 9}));
}

TEST(MonitorProcess, AccessDeniedRetriesWithTheDebugPrivilege) {
  sim::SimMachine machine;
  machine.processes.running.push_back({7, L"TWMONEX.exe", /*needsDebugPrivilege=*/true});
  EXPECT_TRUE(TerminateMonitorProcess(machine.processes));
  EXPECT_TRUE(machine.processes.debugPrivilegeEnabled);

  sim::SimMachine noToken;
  noToken.processes.running.push_back({7, L"TWMONEX.exe", true});
  noToken.processes.tokenFails = true;
  EXPECT_FALSE(TerminateMonitorProcess(noToken.processes));

  sim::SimMachine otherError;
  otherError.processes.running.push_back({7, L"TWMONEX.exe", false, kErrorInvalidParameter});
  EXPECT_FALSE(TerminateMonitorProcess(otherError.processes));
  EXPECT_FALSE(otherError.processes.debugPrivilegeEnabled);  // only access denial asks for it
}

TEST(WindowsWidth, AnswersFromTheWow64FolderCall) {
  struct Case {
    bool kernel32, exported;
    std::uint32_t length;
    Win32Error error;
    bool is64;
    const wchar_t* folder;
  } cases[] = {
      {true, true, 19, 0, true, L"C:\\Windows\\SysWOW64"},
      {true, true, 0, kErrorCallNotImplemented, false, L"untouched"},
      {true, true, 0, kErrorAccessDenied, true, L""},  // the call exists: still 64-bit
      {true, false, 0, 0, false, L"untouched"},
      {false, false, 0, 0, false, L"untouched"},
  };
  for (const auto& c : cases) {
    sim::SimFolders folders(true);
    folders.wow64 = {c.kernel32, c.exported, c.length, c.error, c.length ? L"C:\\Windows\\SysWOW64" : L""};
    std::wstring folder = L"untouched";
    EXPECT_EQ(IsWow64Windows(folders, &folder), c.is64);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(IsWow64Windows(folders, nullptr), c.is64);
  }
}

TEST(WindowsWidth, ProgramFilesOfTheRun) {
  sim::SimFolders folders(true);
  std::wstring out;
  ASSERT_TRUE(GetRunProgramFiles(folders, true, out));
  EXPECT_EQ(out, L"C:\\Program Files (x86)");  // formed, whether or not it exists
  ASSERT_TRUE(GetRunProgramFiles(folders, false, out));
  EXPECT_EQ(out, L"C:\\Program Files");
  folders.shell[ShellFolder::ProgramFiles].clear();
  EXPECT_FALSE(GetRunProgramFiles(folders, true, out));
  EXPECT_FALSE(ProgramFiles32(std::wstring(255, L'x'), out));  // never a cut path
}

}  // namespace kdc::test
