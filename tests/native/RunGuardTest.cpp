#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "RunFixture.h"
#include "engine/InterruptedRun.h"
#include "engine/RunGuard.h"
#include "engine/RunOptions.h"
#include "engine/RunReport.h"
#include "engine/ServiceControl.h"

namespace kdc::test {
namespace {

bool Has(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct GuardFixture : RunFixture {
  GuardFixture() { machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning); }
  bool MarkThere() {
    const auto* key = machine.registry.Find(RegRoot::LocalMachine, kCleanerKey);
    return key && key->values.count(ToUpperAscii(kImageServiceMark));
  }
  sim::SimService& ImageService() { return *machine.services.Find(L"stisvc"); }
};

}  // namespace

TEST(RunGuard, OneRunAtATime) {
  sim::SimMachine machine;
  std::unique_ptr<IHeldObject> first, second, third;
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, first));
  EXPECT_FALSE(ClaimTheOneRun(machine.processes, second));
  EXPECT_FALSE(second);
  first.reset();  // that program ended
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, third));
  // A mutex of that name this program may not open is held by someone else all the same; any
  // other failure must not keep the administrator from cleaning up.
  third.reset();
  machine.processes.createMutexError = kErrorAccessDenied;
  EXPECT_FALSE(ClaimTheOneRun(machine.processes, first));
  machine.processes.createMutexError = kErrorInvalidParameter;
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, first));
}

// While the service is stopped the mark is there; a run that ends as it should leaves neither the
// mark nor the cleaner's key.
TEST(RunGuard, TheMarkStandsOnlyWhileTheImageServiceIsStopped) {
  GuardFixture f;
  bool markedWhileStopping = false;
  f.ImageService().onStop = [&](sim::SimService& service, std::uint32_t) {
    markedWhileStopping = f.MarkThere();
    service.status.currentState = kServiceStopped;
    return kErrorSuccess;
  };
  f.RunToEnd();
  EXPECT_TRUE(markedWhileStopping);
  EXPECT_FALSE(f.machine.registry.Exists(RegRoot::LocalMachine, kCleanerKey));
  EXPECT_EQ(f.ImageService().status.currentState, kServiceRunning);
}

// A restart Windows was waiting for before the run is said once at the start and named in the
// report; the run's own restart needs are another matter.
TEST(RunGuard, ARestartPendingBeforeTheRunIsSaidAtTheStart) {
  struct Case {
    const char* what;
    std::function<void(sim::SimRegistry&)> arrange;
    std::vector<std::wstring> reasons;
  } cases[] = {
      {"nothing pending", [](sim::SimRegistry&) {}, {}},
      {"an empty rename list",
       [](sim::SimRegistry& r) {
         r.AddKey(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager")
             .SetString(L"PendingFileRenameOperations", L"", RegValueType::Other);
       },
       {}},
      {"renames and both services",
       [](sim::SimRegistry& r) {
         r.AddKey(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager")
             .SetString(L"PendingFileRenameOperations2", L"\\??\\C:\\x.tmp", RegValueType::Other);
         r.AddKey(RegRoot::LocalMachine,
                  L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending");
         r.AddKey(RegRoot::LocalMachine,
                  L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired");
       },
       {L"pending file renames", L"component servicing", L"Windows Update"}},
  };
  for (const auto& c : cases) {
    GuardFixture f;
    c.arrange(f.machine.registry);
    f.RunToEnd();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.run.RestartPendingBefore, c.reasons);
    const auto lines = f.Lines();
    EXPECT_EQ(lines[0] == L"Stopping the Tapwise 4.0 service...", c.reasons.empty());
    if (!c.reasons.empty()) {
      EXPECT_EQ(lines[0],
                L"Windows was already waiting for a restart before this run (pending file renames, "
                L"component servicing, Windows Update).");
    }
    const auto report = nlohmann::json::parse(RunReportJson(f.run, {}));
    EXPECT_EQ(report["restartPendingBeforeRun"].size(), c.reasons.size());
  }
}

// A refused device removal, and a key the run may not delete, are what the run could not remove:
// the run ends with errors, and the record says failed for each.
TEST(Outcome, WhatTheRunCannotRemoveIsNotCalledSuccess) {
  for (int variant : {0, 1}) {
    GuardFixture f;
    std::wstring target;
    if (variant == 0) {
      target = L"\\\\?\\usb#vid_09c5&pid_0110#5&1&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
      f.machine.devices.Add(target, L"KF110").setParamsFails = true;
    } else {
      target = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\CommonFiles";
      f.machine.registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles").deleteDenied = true;
      f.machine.files.AddFile(L"C:\\Program Files (x86)\\Common Files\\Kestrovan\\KvReadme.txt");  // something done
    }
    f.RunToEnd();
    SCOPED_TRACE(variant);
    const auto lines = f.Lines();
    EXPECT_TRUE(Has(lines, (variant == 0 ? L"Left behind: device " : L"Left behind: registry key ") + target));
    if (variant == 0) {
      EXPECT_TRUE(Has(lines, L"Removing driver failed: " + target));
    }
    EXPECT_EQ(lines.back(), L"Driver File completed with errors!");
    EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
    const auto failed = std::count_if(f.run.Actions.begin(), f.run.Actions.end(), [&](const ActionRecord& a) {
      return a.target == target && a.result == ActionResult::Failed;
    });
    EXPECT_EQ(failed, 1);
  }
}

// The image service's start that never finishes is given up with a line and a failed action; the
// mark stays for the next start of the cleaner, and a PC left without scanning is no success.
TEST(Outcome, AServiceStartThatNeverFinishesLeavesALineAndAFailure) {
  GuardFixture f;
  f.ImageService().onStart = [](sim::SimService& svc, std::uint32_t now) {
    svc.status = {kServiceStartPending, 1, 2000};
    for (std::uint32_t i = 1; i <= 1000; ++i) svc.At(now + i * 1000, kServiceStartPending, 1 + i, 2000);
    return kErrorSuccess;
  };
  f.RunToEnd();
  EXPECT_TRUE(Has(f.Lines(), L"Stopped waiting for the service stisvc to start."));
  const auto start = std::find_if(f.run.Actions.begin(), f.run.Actions.end(), [](const ActionRecord& a) {
    return a.kind == ActionKind::Service && a.operation == L"start";
  });
  ASSERT_NE(start, f.run.Actions.end());
  EXPECT_EQ(start->result, ActionResult::Failed);
  EXPECT_TRUE(f.MarkThere());
  EXPECT_TRUE(Has(f.Lines(), ImageServiceDidNotStartLine(kErrorServiceRequestTimeout)));
  EXPECT_EQ(f.Lines().back(), L"Driver File completed with errors!");
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
}

}  // namespace kdc::test
