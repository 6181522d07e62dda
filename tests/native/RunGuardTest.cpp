#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "RunFixture.h"
#include "engine/backup/RepairMarks.h"
#include "engine/pipeline/Report.h"
#include "engine/run/Options.h"
#include "engine/run/SingleRun.h"
#include "engine/stages/ServiceControl.h"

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
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, first).claimed);
  const RunClaim refused = ClaimTheOneRun(machine.processes, second);
  EXPECT_FALSE(refused.claimed);
  EXPECT_EQ(refused.line, kAnotherRunGoing);
  EXPECT_FALSE(second);
  first.reset();  // that program ended
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, third).claimed);
  EXPECT_TRUE(machine.processes.heldMutexes.count(L"Global\\KestrovanDriverFileCleanerRun"))
      << "earlier versions look at the old name only";
  // Any failure of the old name but "held" must not keep the administrator from cleaning up.
  third.reset();
  machine.processes.createMutexError = kErrorInvalidParameter;
  EXPECT_TRUE(ClaimTheOneRun(machine.processes, first).claimed);
}

// Any program may make the old global name first. Held by a user, it stops no run (a line says
// who holds it); held by an administrator's program (an earlier version), it does. Where the
// system has no private namespaces nothing else keeps runs apart, so the user's hold stops the
// run, said plainly.
TEST(RunGuardHostile, TheOldNameHeldByAUserStopsNoRun) {
  const std::wstring oldName = L"Global\\KestrovanDriverFileCleanerRun";
  const std::wstring kim = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::wstring lee = L"S-1-5-21-1004336348-1177238915-682003330-1002";
  struct Case {
    const char* what;
    std::wstring owner;  // "": its DACL shuts the administrators out
    bool namespaces;
    bool claimed;
    std::wstring line;
  } cases[] = {
      {"a user's", lee, true, true,
       oldName + L" is held by KIM-PC\\lee, not an administrator; "
                 L"earlier versions of this cleaner wait for it, this run does not."},
      {"the run's own account", kim, true, false, kAnotherRunGoing},  // elevated, so an administrator
      {"shut to administrators", L"", true, true,
       oldName + L" is held by a program whose owner this run cannot read; earlier versions of this "
                 L"cleaner wait for it, this run does not."},
      {"an earlier version's", L"S-1-5-32-544", true, false, kAnotherRunGoing},
      {"an earlier version's as SYSTEM", L"S-1-5-18", false, false, kAnotherRunGoing},
      {"a user's, no private namespaces", lee, false, false,
       L"Another program holds " + oldName +
           L" (KIM-PC\\lee, not an administrator), and this Windows has no "
           L"private namespaces to keep two runs apart otherwise; nothing was changed. End that program, or sign "
           L"that user out, and start again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    machine.processes.privateNamespaces = c.namespaces;
    machine.processes.accountNames[lee] = L"KIM-PC\\lee";
    machine.processes.heldMutexes[oldName] = 1;
    machine.processes.mutexOwners[oldName] = c.owner;
    std::unique_ptr<IHeldObject> lock, second;
    const RunClaim claim = ClaimTheOneRun(machine.processes, lock);
    EXPECT_EQ(claim.claimed, c.claimed);
    EXPECT_EQ(claim.line, c.line);
    EXPECT_EQ(static_cast<bool>(lock), c.claimed);
    if (c.claimed) {
      EXPECT_FALSE(ClaimTheOneRun(machine.processes, second).claimed) << "still one run at a time";
    }
  }
  // An object of another kind under the old name (an event) is someone else's hold too.
  sim::SimMachine machine;
  machine.processes.otherKindNames.insert(oldName);
  std::unique_ptr<IHeldObject> lock;
  const RunClaim claim = ClaimTheOneRun(machine.processes, lock);
  EXPECT_TRUE(claim.claimed);
  EXPECT_EQ(claim.line, oldName + L" is held by a program whose owner this run cannot read; earlier versions of "
                                  L"this cleaner wait for it, this run does not.");
}

// Without private namespaces (or with a token that cannot make one) the old name alone keeps runs
// apart, as before.
TEST(RunGuard, WithoutPrivateNamespacesTheOldNameKeepsRunsApart) {
  for (bool namespaces : {false, true}) {
    sim::SimMachine machine;
    machine.processes.privateNamespaces = namespaces;
    machine.processes.tokenHasAdministrators = false;
    std::unique_ptr<IHeldObject> first, second;
    EXPECT_TRUE(ClaimTheOneRun(machine.processes, first).claimed);
    EXPECT_FALSE(ClaimTheOneRun(machine.processes, second).claimed);
  }
}

// The run and the restore say what the guard found, once, at their start.
TEST(RunGuard, TheGuardsLineIsSaidAtTheStart) {
  GuardFixture f;
  f.run.GuardLine = L"Global\\KestrovanDriverFileCleanerRun is held by someone.";
  f.RunToEnd();
  const auto lines = f.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), f.run.GuardLine), 1);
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
