#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/backup/Backup.h"
#include "engine/restore/Restore.h"
#include "engine/run/Options.h"
#include "engine/stages/FileRemoval.h"
#include "engine/stages/RemovalPass.h"

namespace kdc::test {
namespace {

constexpr wchar_t kSystem[] = L"C:\\Windows\\system32";

// A machine whose system folder holds the registration tool (and the ownership tools, which no
// run may start); each start is recorded with what the machine looked like at that moment.
struct RemovalFixture : RunFixture {
  RemovalFixture() {
    for (const wchar_t* tool : {L"regsvr32.exe", L"takeown.exe", L"icacls.exe"})
      machine.processes.InstallProgram(std::wstring(kSystem) + L"\\" + tool, [this](const ProcessStart&) {
        targetPresentAtStart.push_back(machine.files.Exists(target));
        return 0u;
      });
  }
  void Remove(const std::wstring& path, RemoveOptions options, const std::wstring& account = L"KIM-PC\\kim") {
    target = path;
    CleanupContext c = ctx();
    RemoveFile(c, account, path, options);
    dialog.Pump(channel);
  }
  std::vector<std::wstring> CommandLines() const {
    std::vector<std::wstring> out;
    for (const auto& s : machine.processes.started) out.push_back(s.commandLine);
    return out;
  }
  std::wstring target;
  std::vector<bool> targetPresentAtStart;
};

constexpr RemoveOptions kEverything{.StopService = true, .Unregister = true, .TakeOwnership = true};

}  // namespace

TEST(RemoveFile, AbsentPathCostsOneQueryAndNothingElse) {
  RemovalFixture f;
  auto& service = f.machine.services.Add(L"Gone", L"Gone", kServiceRunning);
  f.Remove(L"C:\\Maker\\Gone.dll", {.StopService = true, .Unregister = true, .TakeOwnership = true, .IsFolder = true});
  EXPECT_TRUE(f.Lines().empty());
  EXPECT_EQ(f.run.DoneCount + f.run.ErrorCount, 0);
  EXPECT_TRUE(f.machine.processes.started.empty());
  EXPECT_EQ(service.stopRequests, 0);
  EXPECT_EQ(f.machine.files.counters.Total(), 1u);
}

TEST(RemoveFile, StopsUnregistersThenTakesOverAndDeletesWithoutOwnershipTools) {
  RemovalFixture f;
  const std::wstring path = L"C:\\Program Files\\Kestrovan\\KF110\\KF110Tw_0001_2.exe";
  f.machine.files.AddFile(path);
  auto& service = f.machine.services.Add(L"KF110Tw_0001_2", L"Numbered", kServiceRunning);
  std::uint32_t serviceStateAtUnregister = 0;
  f.machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", [&](const ProcessStart&) {
    serviceStateAtUnregister = service.status.currentState;
    f.targetPresentAtStart.push_back(f.machine.files.Exists(path));
    return 0u;
  });
  f.Remove(path, kEverything, L"KIM-PC\\Kim Lee");

  EXPECT_EQ(service.stopRequests, 1);
  EXPECT_EQ(serviceStateAtUnregister, kServiceStopped);  // the service stops first
  // The one tool is the registration tool; ownership is taken in the process, through the handle.
  EXPECT_EQ(f.CommandLines(), std::vector<std::wstring>{L"regsvr32 /u /s \"" + path + L"\""});
  const auto& started = f.machine.processes.started;
  EXPECT_EQ(started[0].applicationName, L"C:\\Windows\\system32\\regsvr32.exe");
  EXPECT_TRUE(started[0].hidden && started[0].noWindow);  // nothing of its reaches a console
  EXPECT_EQ(f.machine.processes.plainWaits, 1);           // it ends before the next step
  EXPECT_EQ(f.machine.processes.pumpedWaits, 0);
  EXPECT_EQ(f.targetPresentAtStart, std::vector<bool>{true});  // deleted only after it
  EXPECT_EQ(f.machine.files.privilegedOpens, 1);
  EXPECT_FALSE(f.machine.files.Exists(path));
  EXPECT_EQ(f.Lines(), std::vector<std::wstring>{L"Deleting " + path + L"..."});
  EXPECT_EQ(f.run.DoneCount, 1);
  EXPECT_EQ(f.run.ErrorCount, 0);
}

TEST(RemoveFile, ToolsComeOnlyFromTheSystemFolder) {
  RemovalFixture f;
  // Copies planted where a search would look first are never started.
  f.machine.processes.InstallProgram(L"C:\\Users\\kim\\AppData\\Local\\Temp\\regsvr32.exe", nullptr);
  f.machine.files.AddFile(L"C:\\M\\a.dll");
  f.Remove(L"C:\\M\\a.dll", {.Unregister = true});
  ASSERT_EQ(f.machine.processes.started.size(), 1u);
  EXPECT_EQ(f.machine.processes.started[0].applicationName, L"C:\\Windows\\system32\\regsvr32.exe");

  // Without a system folder no tool runs, and the deletion still happens.
  RemovalFixture g;
  g.machine.folders.systemFolder.clear();
  g.machine.files.AddFile(L"C:\\M\\a.dll");
  g.Remove(L"C:\\M\\a.dll", kEverything);
  EXPECT_TRUE(g.machine.processes.started.empty());
  EXPECT_EQ(g.run.DoneCount, 1);
}

TEST(RemoveFile, ACommandThatDoesNotFitIsSkippedNeverCut) {
  // The longest path whose unregister command still fits (259 characters), and one more.
  const std::wstring prefix = L"regsvr32 /u /s \"\"";
  const std::wstring folder = L"C:\\M\\";
  const std::size_t fits = 259 - prefix.size() - folder.size();
  for (std::size_t extra : {0u, 1u}) {
    RemovalFixture f;
    const std::wstring path = folder + std::wstring(fits + extra, L'f');
    f.machine.files.AddFile(path);
    f.Remove(path, {.Unregister = true});
    EXPECT_EQ(f.machine.processes.started.size(), extra ? 0u : 1u) << extra;
    if (!extra) {
      EXPECT_EQ(f.CommandLines()[0].size(), 259u);
    }
    EXPECT_EQ(f.run.DoneCount, 1);  // the deletion goes on either way
  }
}

TEST(RemoveFile, AToolThatDoesNotEndIsLeftAfterTheLimitWithALine) {
  RemovalFixture f;
  const std::wstring path = L"C:\\M\\a.dll";
  f.machine.files.AddFile(path);
  f.machine.processes.hangingPrograms.insert(std::wstring(kSystem) + L"\\regsvr32.exe");
  const auto start = f.machine.clock.now;
  f.Remove(path, {.Unregister = true, .TakeOwnership = true});
  EXPECT_EQ(f.machine.clock.now - start, kToolWaitLimitMs);
  EXPECT_EQ(f.machine.processes.started.size(), 1u);
  EXPECT_EQ(f.Lines(),
            (std::vector<std::wstring>{L"Deleting " + path + L"...",
                                       L"Stopped waiting for regsvr32 /u /s \"" + path + L"\" after 60 seconds."}));
  EXPECT_EQ(f.run.DoneCount, 1);
}

TEST(RemoveFile, ServiceNameIsTheFileNameWithoutItsLastExtension) {
  struct Case {
    const wchar_t* path;
    const wchar_t* service;
  } cases[] = {
      {L"C:\\M\\KF110Tw_0001_2.exe", L"KF110Tw_0001_2"},
      {L"C:\\M\\a.b.c", L"a.b"},
      {L"C:\\M\\.hidden", L".hidden"},
      {L"C:\\M\\noext", L"noext"},
      {L"C:\\M.d\\noext", L"noext"},
      {L"\\top.exe", L""},  // the only backslash is the first character
      {L"plain.exe", L""},
      {L"C:\\M\\", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceNameFromPath(c.path), c.service) << c.path;

  RemovalFixture f;
  auto& service = f.machine.services.Add(L"Scan", L"Scanner helper", kServiceRunning);
  f.machine.files.AddFile(L"C:\\M\\Scan.exe");
  f.Remove(L"C:\\M\\Scan.exe", {.StopService = true});
  EXPECT_EQ(service.stopRequests, 1);
  EXPECT_EQ(service.status.currentState, kServiceStopped);
}

TEST(RemoveFile, WhatStaysIsReportedAsFailed) {
  struct Case {
    const char* what;
    const wchar_t* path;
    bool isFolder;
  } cases[] = {
      {"read-only file", L"C:\\M\\ro.txt", false},
      {"folder with content", L"C:\\M\\Full", true},
      {"folder named as a file", L"C:\\M\\Empty", false},
      {"folder whose attributes cannot be set", L"C:\\M\\Locked", true},
  };
  for (const auto& c : cases) {
    RemovalFixture f;
    auto& fs = f.machine.files;
    fs.AddFile(L"C:\\M\\ro.txt", {}, kFileAttributeReadOnly);
    fs.AddFile(L"C:\\M\\Full\\x.txt");
    fs.AddFolder(L"C:\\M\\Empty");
    fs.AddFolder(L"C:\\M\\Locked");
    fs.failingSetAttributes.insert(L"C:\\M\\Locked");
    f.Remove(c.path, {.IsFolder = c.isFolder});
    const std::wstring path = c.path;
    EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{L"Deleting " + path + L"...", L"Deleting " + path + L" failed!"}))
        << c.what;
    EXPECT_EQ(f.run.ErrorCount, 1) << c.what;
    EXPECT_EQ(f.run.DoneCount, 0) << c.what;
    EXPECT_TRUE(fs.Exists(path)) << c.what;
  }
  // A read-only empty folder goes: its attributes are cleared first.
  RemovalFixture f;
  f.machine.files.AddFolder(L"C:\\M\\Old", kFileAttributeReadOnly);
  f.Remove(L"C:\\M\\Old", {.IsFolder = true});
  EXPECT_EQ(f.run.DoneCount, 1);
}

TEST(RemoveFile, FilesInUseAreDeletedWhenWindowsRestartsAndThenTheirFolder) {
  RemovalFixture f;
  auto& fs = f.machine.files;
  const std::wstring folder = L"C:\\Windows\\twain_32\\KF110";
  const std::wstring source = folder + L"\\KF110.ds", library = folder + L"\\KF110Sv.dll", plain = folder + L"\\a.txt";
  fs.AddFile(source);
  fs.SetInUse(source);  // open in an imaging program: sharing violation
  fs.AddFile(library);
  fs.SetLoaded(library);  // loaded by a service: STATUS_CANNOT_DELETE
  fs.AddFile(plain);
  for (const auto& path : {source, library, plain}) f.Remove(path, {});
  f.Remove(folder, {.IsFolder = true});

  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{
                           L"Deleting " + source + L"...", source + L" will be deleted when Windows restarts.",
                           L"Deleting " + library + L"...", library + L" will be deleted when Windows restarts.",
                           L"Deleting " + plain + L"...", L"Deleting " + folder + L"...",
                           folder + L" will be deleted when Windows restarts."}));
  EXPECT_EQ(fs.deleteAtRestart, (std::vector<std::wstring>{source, library, folder}));  // content first
  EXPECT_EQ(f.run.DoneCount, 4);
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_TRUE(f.run.RestartRequired);
  EXPECT_EQ(RunExitCode(f.run), kExitRestartRequired);
  fs.Restart();
  EXPECT_FALSE(fs.Exists(L"C:\\Windows\\twain_32\\KF110"));
}

// Access denied by the file's permissions is no file in use: a restart would be refused the same,
// so the file fails now, its folder stays, and the run does not ask for a restart.
TEST(RemoveFile, AFileWhosePermissionsDenyDeletionIsNotLeftForTheRestart) {
  for (bool inHeldFolder : {false, true}) {
    RemovalFixture f;
    auto& fs = f.machine.files;
    const std::wstring folder = L"C:\\Windows\\twain_32\\KF110", denied = folder + L"\\KF110.ds";
    fs.AddFile(denied);
    fs.deniedDelete.insert(denied);
    fs.AddFile(folder + L"\\a.txt");
    if (inHeldFolder) {
      FileList list;
      list.Add(denied);
      list.Add(folder + L"\\a.txt");
      list.Add(folder, kFolder);
      CleanupContext c = f.ctx();
      RemoveTargets(c, L"", list);
      f.dialog.Pump(f.channel);
    } else {
      f.Remove(denied, {});
      f.Remove(folder, {.IsFolder = true});
    }
    const auto lines = f.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleting " + denied + L" failed!"), lines.end()) << inHeldFolder;
    EXPECT_TRUE(fs.deleteAtRestart.empty()) << inHeldFolder;
    EXPECT_FALSE(f.run.RestartRequired) << inHeldFolder;
    EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors) << inHeldFolder;
    ASSERT_FALSE(f.run.Actions.empty());
    EXPECT_EQ(f.run.Actions[0].result, ActionResult::Failed) << inHeldFolder;
    EXPECT_EQ(f.run.Actions[0].error, std::optional<std::uint32_t>(kErrorAccessDenied)) << inHeldFolder;
  }
}

TEST(RemoveFile, WhatARestartWouldNotTakeStaysFailed) {
  struct Case {
    const char* what;
    bool scheduleFails, readOnlyNeighbour, linkInUse;
  } cases[] = {
      {"scheduling refused", true, false, false},
      {"folder that also holds a file nobody scheduled", false, true, false},
      {"link in use", false, false, true},
  };
  for (const auto& c : cases) {
    RemovalFixture f;
    auto& fs = f.machine.files;
    fs.scheduleFails = c.scheduleFails;
    fs.AddFile(L"C:\\M\\open.ds");
    fs.SetInUse(L"C:\\M\\open.ds");
    if (c.readOnlyNeighbour) fs.AddFile(L"C:\\M\\ro.txt", {}, kFileAttributeReadOnly);
    f.Remove(L"C:\\M\\open.ds", {});
    if (c.linkInUse) {
      fs.AddFolder(L"C:\\Other");
      fs.AddFolderLink(L"C:\\M\\Link", L"C:\\Other");
      fs.deniedDelete.insert(L"C:\\M\\Link");
      f.Remove(L"C:\\M\\Link", {.IsFolder = true});
    } else {
      f.Remove(L"C:\\M", {.IsFolder = true});
    }
    const std::wstring failed =
        c.linkInUse ? L"Deleting C:\\M\\Link failed!"
                    : (c.scheduleFails ? L"Deleting C:\\M\\open.ds failed!" : L"Deleting C:\\M failed!");
    const auto lines = f.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end()) << c.what;
    EXPECT_EQ(f.run.ErrorCount, c.scheduleFails ? 2 : 1) << c.what;
    EXPECT_EQ(fs.deleteAtRestart.size(), c.scheduleFails ? 0u : 1u) << c.what;
  }
}

namespace {

// A maker's file in the Windows folder that its permissions let the administrators read but
// delete no one: taking it over is what the "+" entries are for.
constexpr wchar_t kLocked[] = L"C:\\Windows\\twain_32\\KF110\\KF110.ds";
constexpr wchar_t kSystemOwned[] = L"O:SYG:SYD:P(A;;FR;;;BA)(A;;FR;;;SY)";
constexpr wchar_t kAdministratorsOwned[] = L"O:BAG:SYD:P(A;;FR;;;BA)(A;;FR;;;SY)";

struct TakeOverFixture : RemovalFixture {
  // original: the file's descriptor; privileges: whether the token holds the backup and restore
  // privileges (an elevated administrator's does; policy can take them away).
  TakeOverFixture(const wchar_t* original, bool privileges) {
    fs.AddFile(kLocked, "DS");
    fs.SetSecurityText(kLocked, original);
    fs.deniedDelete.insert(kLocked);
    fs.backupPrivilegeHeld = fs.restorePrivilegeHeld = privileges;
    before = fs.SecurityTextOf(kLocked);
    // The ownership tools as they act, should anything start them: the caller owns the file, and
    // its DACL is reset to what its folder passes on.
    machine.processes.InstallProgram(std::wstring(kSystem) + L"\\takeown.exe", [this](const ProcessStart&) {
      fs.SetSecurityText(kLocked, L"O:BA");
      return 0u;
    });
    machine.processes.InstallProgram(std::wstring(kSystem) + L"\\icacls.exe", [this](const ProcessStart&) {
      fs.SetSecurityText(kLocked, L"D:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)");
      fs.deniedDelete.clear();
      return 0u;
    });
  }
  std::vector<std::wstring> ToolsStarted() const {
    std::vector<std::wstring> out;
    for (const auto& s : machine.processes.started) out.push_back(s.applicationName);
    return out;
  }
  sim::SimFileSystem& fs = machine.files;
  std::wstring before;
};

}  // namespace

// The backup keeps the file with the descriptor it had, and the restore puts that back: with the
// privileges nothing of it changes; without them the run changes it through its handle alone, and
// the backup keeps the original beside the file.
TEST(TakeOver, TheRestorePutsBackTheOwnerAndPermissionsTheFileHad) {
  struct Case {
    const char* what;
    const wchar_t* original;
    bool privileges;
  } cases[] = {
      {"a token with the backup and restore privileges", kSystemOwned, true},
      {"a token without them", kAdministratorsOwned, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakeOverFixture f(c.original, c.privileges);
    f.run.BackupAsked = BackupChoice::Make;
    f.fs.AddFolder(L"C:\\ProgramData");
    CleanupContext run = f.ctx();
    BeginBackup(run);
    ASSERT_EQ(f.run.Backup.result, BackupResult::Made);
    f.Remove(kLocked, kTakeOwnership);
    FinishBackup(run);
    EXPECT_FALSE(f.fs.Exists(kLocked));
    EXPECT_EQ(f.run.DoneCount, 1);
    EXPECT_TRUE(f.ToolsStarted().empty());
    EXPECT_GT(f.fs.privilegedOpens, 0);

    RunState restored;
    CleanupContext restore{f.os, restored, f.channel};
    RunRestore(restore, f.run.Backup.folder);
    f.dialog.Pump(f.channel);
    ASSERT_TRUE(f.fs.Exists(kLocked));
    EXPECT_EQ(f.fs.SecurityTextOf(kLocked), f.before);
    EXPECT_EQ(RunExitCode(restored), kExitCompleted) << Narrow(f.channel.StatusText());
  }
}

// Without the privileges a deletion that still fails after the change leaves the file as it was,
// as far as the token can; what it cannot put back is said. What cannot be read first is not changed.
TEST(TakeOver, ATokenWithoutThePrivilegesLeavesAFileItCouldNotDeleteAsItWas) {
  struct Case {
    const char* what;
    const wchar_t* original;
    bool shutToAdministrators;  // even reading it is denied
    const wchar_t* ownerAfter;  // the owner it is left with, as the machine spells it
    bool notPutBack;            // the line that says so
  } cases[] = {
      {"owned by the administrators", kAdministratorsOwned, false, L"O:S-1-5-32-544", false},
      {"owned by SYSTEM, which only the restore privilege sets", kSystemOwned, false, L"O:S-1-5-32-544", true},
      {"unreadable", kSystemOwned, true, L"O:S-1-5-18", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakeOverFixture f(c.original, false);
    f.fs.SetLoaded(kLocked);  // a running program's image: its deletion is refused
    if (c.shutToAdministrators) f.fs.deniedOpen.insert(kLocked);
    f.Remove(kLocked, kTakeOwnership);
    EXPECT_TRUE(f.fs.Exists(kLocked));
    const std::wstring after = f.fs.SecurityTextOf(kLocked);
    EXPECT_EQ(after.substr(after.find(L"D:")), f.before.substr(f.before.find(L"D:")));
    EXPECT_EQ(after.rfind(c.ownerAfter, 0), 0u) << Narrow(after);
    const std::wstring notPutBack = L"The owner and permissions of " + std::wstring(kLocked) +
                                    L" were changed to delete it and could not be put back (";
    const auto lines = f.Lines();
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                          [&](const std::wstring& line) { return line.rfind(notPutBack, 0) == 0; }),
              c.notPutBack);
    EXPECT_TRUE(f.ToolsStarted().empty());
  }
}

TEST(RunCommandAndWait, ReturnsOnlyAfterTheProcessEnded) {
  RunFixture f;
  auto& processes = f.machine.processes;
  EXPECT_FALSE(RunCommandAndWait(processes, L"C:\\Windows\\system32\\msiexec.exe", L"msiexec /x {X}"));
  EXPECT_EQ(processes.pumpedWaits, 0);
  processes.InstallProgram(L"C:\\Windows\\system32\\msiexec.exe", nullptr);
  EXPECT_TRUE(RunCommandAndWait(processes, L"C:\\Windows\\system32\\msiexec.exe", L"msiexec /x {X}"));
  EXPECT_EQ(processes.pumpedWaits, 1);
  EXPECT_FALSE(processes.started.back().hidden);  // the installer shows its window as it likes
  EXPECT_FALSE(RunCommandAndWait(processes, L"C:\\Windows\\system32\\msiexec.exe", std::wstring(260, L'x')));
  EXPECT_EQ(processes.started.size(), 1u);
}

}  // namespace kdc::test
