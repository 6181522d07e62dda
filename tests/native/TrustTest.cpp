// What an ordinary user of the PC can plant where the elevated run walks: a folder that names a
// Windows library as a model, libraries and in-use files in folders an installer opened to users.
#include <gtest/gtest.h>

#include <algorithm>

#include "PeSamples.h"
#include "RunFixture.h"
#include "engine/safety/FolderTrust.h"
#include "engine/stages/FileRemoval.h"
#include "engine/targets/Catalogue.h"

namespace kdc::test {
namespace {

constexpr wchar_t kMaker[] = L"C:\\Program Files (x86)\\Kestrovan";
constexpr wchar_t kTapwise[] = L"C:\\Program Files (x86)\\Kestrovan\\Tapwise 4.0";
constexpr wchar_t kUsers[] = L"S-1-5-32-545";

// A 64-bit machine with the three tools in its system folder.
struct TrustFixture : RunFixture {
  TrustFixture() {
    for (const wchar_t* tool : {L"regsvr32.exe", L"takeown.exe", L"icacls.exe"})
      machine.processes.InstallProgram(std::wstring(L"C:\\Windows\\system32\\") + tool, nullptr);
  }
  bool HasLine(const std::wstring& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Whether any tool was started on a command line naming text.
  bool ToolNamed(const std::wstring& text) const {
    return std::any_of(machine.processes.started.begin(), machine.processes.started.end(),
                       [&](const ProcessStart& start) { return start.commandLine.find(text) != std::wstring::npos; });
  }
  void Remove(const std::wstring& path, RemoveOptions options) {
    CleanupContext c = ctx();
    RemoveFile(c, L"KIM-PC\\kim", path, options);
    dialog.Pump(channel);
  }
  sim::SimFileSystem& fs = machine.files;
};

}  // namespace

TEST(FolderTrust, OnlyTrustedAccountsMayChangeAnAdministratorsFolder) {
  const std::wstring me = L"S-1-5-21-1-2-3-500";
  const EntrySecurity admins = sim::SimFileSystem::AdministratorsOnly();
  auto with = [&](AllowedAccess extra) {
    EntrySecurity security = admins;
    security.allowed.push_back(extra);
    return security;
  };
  auto ownedBy = [&](std::wstring owner) {
    EntrySecurity security = admins;
    security.ownerSid = std::move(owner);
    return security;
  };
  EntrySecurity noDacl = admins;
  noDacl.hasDacl = false;
  struct Case {
    const char* what;
    EntrySecurity security;
    bool trusted;
  };
  const Case cases[] = {
      {"administrators only", admins, true},
      {"owned by TrustedInstaller", ownedBy(kTrustedInstallerSid), true},
      {"owned by SYSTEM", ownedBy(L"S-1-5-18"), true},
      {"owned by the run's account", ownedBy(me), true},
      {"the run's account may write", with({me, 0x1F01FF}), true},
      {"owned by a user", ownedBy(L"S-1-5-21-1-2-3-1001"), false},
      {"no DACL", noDacl, false},
      {"users may modify", sim::SimFileSystem::UsersMayChange(), false},
      {"users may add files", with({kUsers, 0x0002}), false},
      {"users may add folders", with({L"S-1-5-11", 0x0004}), false},
      {"users may delete children", with({kUsers, 0x0040}), false},
      {"users may change permissions", with({kUsers, 0x00040000}), false},
      {"users may take ownership", with({kUsers, 0x00080000}), false},
      {"everyone generic write", with({L"S-1-1-0", 0x40000000}), false},
      {"everyone generic all", with({L"S-1-1-0", 0x10000000}), false},
      {"users may write what is made inside only", with({kUsers, 0x1301BF, true}), true},
      {"users may read and delete the folder itself", with({kUsers, 0x1200A9 | 0x00010000}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(OnlyTrustedMayChange(c.security, me), c.trusted) << c.what;
}

TEST(FolderTrust, TheChainIsCheckedFromItsKnownRootDown) {
  TrustFixture f;
  CleanupContext c = f.ctx();
  const std::wstring deep = std::wstring(kTapwise) + L"\\Profiles\\Sub";
  f.fs.AddFolder(deep);
  f.fs.AddFolder(L"C:\\Precious");
  EXPECT_TRUE(IsAdministratorsFolder(c, deep));
  EXPECT_FALSE(IsAdministratorsFolder(c, std::wstring(kTapwise) + L"\\Missing"));
  EXPECT_FALSE(IsAdministratorsFolder(c, L"C:\\Users\\kim\\AppData\\Local\\Kestrovan"));
  EXPECT_FALSE(IsAdministratorsFolder(c, L"C:\\ProgramData\\Kestrovan"));

  // Above the root does not count (C:\ lets users make folders on Windows); each folder from it does.
  TrustFixture g;
  CleanupContext d = g.ctx();
  g.fs.AddFolder(deep);
  g.fs.SetSecurity(L"C:\\", sim::SimFileSystem::UsersMayChange());
  g.fs.SetSecurity(kTapwise, sim::SimFileSystem::UsersMayChange());
  EXPECT_TRUE(IsAdministratorsFolder(d, kMaker));
  EXPECT_FALSE(IsAdministratorsFolder(d, deep));
  EXPECT_FALSE(IsAdministratorsFolder(d, L"C:\\Precious"));

  // A link on the way leads to folders that were never checked.
  TrustFixture h;
  CleanupContext e = h.ctx();
  h.fs.AddFolder(L"C:\\Elsewhere\\Profiles");
  h.fs.AddFolderLink(kTapwise, L"C:\\Elsewhere");
  EXPECT_FALSE(IsAdministratorsFolder(e, std::wstring(kTapwise) + L"\\Profiles"));
}

// A folder named after a Windows library makes its name a model code when the maker's folder
// holds it with a Drivers\<name>.inf: the system libraries of that name must stay untouched.
TEST(WindowsFiles, AFolderNamedAfterAWindowsLibraryLeavesThatLibraryAlone) {
  TrustFixture f;
  f.fs.AddFile(std::wstring(kMaker) + L"\\kernel32\\Drivers\\kernel32.inf");
  for (const wchar_t* system : {L"C:\\Windows\\system32\\kernel32.dll", L"C:\\Windows\\SysWOW64\\kernel32.dll"}) {
    f.fs.AddFile(system);
    f.fs.SetInUse(system);  // loaded in every process
  }
  f.RunToEnd();
  for (const wchar_t* system : {L"C:\\Windows\\system32\\kernel32.dll", L"C:\\Windows\\SysWOW64\\kernel32.dll"}) {
    EXPECT_TRUE(f.fs.Exists(system));
    EXPECT_TRUE(f.HasLine(std::wstring(L"Kept ") + system + L": it belongs to Windows.")) << Narrow(system);
    EXPECT_FALSE(f.HasLine(std::wstring(L"Left behind: file ") + system));
  }
  EXPECT_FALSE(f.ToolNamed(L"kernel32.dll"));
  EXPECT_TRUE(f.fs.deleteAtRestart.empty());
}

// Windows' own files are told by any of three marks; a maker's library beside them still goes.
TEST(WindowsFiles, ProtectedTrustedInstallerOwnedOrWindowsNamedFilesAreKept) {
  struct Case {
    const char* what;
    std::wstring path;
    bool protectedByWindows = false;
    bool trustedInstallerOwned = false;
    bool kept = true;
  };
  const Case cases[] = {
      {"protected by Windows", L"C:\\Windows\\system32\\KF110STI.dll", true},
      {"owned by TrustedInstaller", L"C:\\Windows\\SysWOW64\\KF110WIAT.dll", false, true},
      {"a KnownDLL name", L"C:\\Windows\\system32\\USER32.dll"},
      {"a Windows image name in a TWAIN folder", L"C:\\Windows\\twain_32\\KF110\\ntdll.dll"},
      {"the maker's own library", L"C:\\Windows\\system32\\KF110WIAT.dll", false, false, false},
      {"a Windows name outside the Windows folder", L"C:\\Program Files\\Kestrovan\\KF110\\user32.dll", false, false,
       false},
  };
  for (const auto& c : cases) {
    TrustFixture f;
    f.fs.AddFile(c.path);
    if (c.protectedByWindows) f.fs.protectedByWindows.insert(c.path);
    if (c.trustedInstallerOwned) {
      EntrySecurity security = sim::SimFileSystem::AdministratorsOnly();
      security.ownerSid = kTrustedInstallerSid;
      f.fs.SetSecurity(c.path, security);
    }
    f.fs.SetInUse(c.path);  // loaded: a deletion would fail and go to the restart
    f.Remove(c.path, kUnregisterAndTakeOwnership);
    EXPECT_EQ(f.HasLine(L"Kept " + c.path + L": it belongs to Windows."), c.kept) << c.what;
    EXPECT_EQ(f.machine.processes.started.empty(), c.kept) << c.what;
    EXPECT_EQ(f.fs.privilegedOpens == 0, c.kept) << c.what;  // nothing of Windows' is opened past its permissions
    EXPECT_EQ(f.fs.deleteAtRestart.empty(), c.kept) << c.what;
    EXPECT_EQ(f.run.DoneCount + f.run.ErrorCount, c.kept ? 0 : 1) << c.what;
  }
}

// An installer that opened the button manager's Profiles folder to users lets any of them plant a
// library there; unregistering it would load it as administrator.
TEST(UserFolders, APlantedLibraryInAFolderUsersMayChangeIsDeletedWithoutTools) {
  for (const bool opened : {false, true}) {
    TrustFixture f;
    const std::wstring profiles = std::wstring(kTapwise) + L"\\Profiles";
    const std::wstring planted = profiles + L"\\planted.dll";
    f.fs.AddFile(planted, PeSample("com64.dll"));
    f.fs.AddFile(profiles + L"\\held.tpf");
    f.fs.SetInUse(profiles + L"\\held.tpf");
    if (opened) f.fs.SetSecurity(profiles, sim::SimFileSystem::UsersMayChange());
    f.RunToEnd();
    EXPECT_FALSE(f.fs.Exists(planted)) << opened;
    if (!PeSample("com64.dll").empty()) {
      EXPECT_EQ(f.ToolNamed(planted), !opened);
    }
    EXPECT_EQ(f.HasLine(L"Handling " + profiles + L" as a user folder: users other than administrators can change it."),
              opened);
    // A file in use there stays, reported: left for the restart, its deletion would go by a path
    // that the user could lead elsewhere by then.
    EXPECT_EQ(f.fs.deleteAtRestart.empty(), opened) << opened;
    EXPECT_EQ(f.HasLine(L"Deleting " + profiles + L"\\held.tpf failed!"), opened);
  }
}

TEST(UserFolders, NoModelCodeIsTakenFromAFolderUsersMayChange) {
  TrustFixture f;
  CleanupContext c = f.ctx();
  c.run.WindowsIs64Bit = true;
  f.fs.AddFile(std::wstring(kMaker) + L"\\KF110\\Drivers\\KF110.inf");
  f.fs.AddFile(std::wstring(kMaker) + L"\\ZZ999\\Drivers\\ZZ999.inf");
  f.fs.AddFile(std::wstring(kMaker) + L"\\KF200\\Drivers\\KF200.inf");
  f.fs.SetSecurity(std::wstring(kMaker) + L"\\ZZ999", sim::SimFileSystem::UsersMayChange());
  f.fs.SetSecurity(std::wstring(kMaker) + L"\\KF200\\Drivers", sim::SimFileSystem::UsersMayChange());
  EXPECT_EQ(FindModelFolders(c), std::vector<std::wstring>{L"KF110"});
  for (const wchar_t* code : {L"ZZ999", L"KF200"})
    EXPECT_TRUE(f.HasLine(std::wstring(L"Not taking the model code ") + code + L" from " + kMaker + L"\\" + code +
                          L"\\Drivers: users other than administrators can change it."))
        << Narrow(code);

  // Nor does anything else take it: the run never lists the planted code's system libraries.
  TrustFixture g;
  g.fs.AddFile(std::wstring(kMaker) + L"\\ZZ999\\Drivers\\ZZ999.inf");
  g.fs.SetSecurity(kMaker, sim::SimFileSystem::UsersMayChange());
  g.fs.AddFile(L"C:\\Windows\\system32\\ZZ999.dll");
  g.RunToEnd();
  EXPECT_TRUE(g.fs.Exists(L"C:\\Windows\\system32\\ZZ999.dll"));
  EXPECT_FALSE(g.ToolNamed(L"ZZ999"));
}

// Taking ownership exists for files whose permissions shut the administrators out: in an
// administrators' folder such a file is opened past them and goes; in a user folder, where a hard
// link could stand for another file, it stays, untouched.
TEST(UserFolders, AFileShutToAdministratorsIsTakenOverOnlyInAnAdministratorsFolder) {
  for (const bool opened : {false, true}) {
    TrustFixture f;
    const std::wstring locked = L"C:\\Windows\\twain_32\\KF110\\locked.ds";
    f.fs.AddFile(locked);
    f.fs.deniedOpen.insert(locked);
    if (opened) f.fs.SetSecurity(L"C:\\Windows\\twain_32\\KF110", sim::SimFileSystem::UsersMayChange());
    f.Remove(locked, kTakeOwnership);
    EXPECT_EQ(f.fs.Exists(locked), opened) << opened;
    EXPECT_EQ(f.fs.privilegedOpens > 0, !opened) << opened;
    EXPECT_TRUE(f.machine.processes.started.empty()) << opened;
    EXPECT_EQ(f.run.ErrorCount, opened ? 1 : 0) << opened;
  }
}

}  // namespace kdc::test

namespace kdc::test {

// A user takes a batch oplock on a file in a ProgramData folder they made, to hold the elevated
// run once the services are stopped. The opens that would break it answer at once as "in use": the
// run goes on, starts the image-acquisition service again and ends with its closing line.
TEST(Oplocks, AUsersOplockReadsAsInUseAndTheRunEnds) {
  TrustFixture f;
  const std::wstring held = L"C:\\ProgramData\\Kestrovan\\Corvane Data\\held.log";
  f.fs.AddFile(held);
  f.fs.AddFile(L"C:\\ProgramData\\Kestrovan\\Corvane Data\\other.log");
  f.fs.oplocked.insert(held);
  auto& wia = f.machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
  f.RunToEnd();
  EXPECT_GT(f.fs.oplockBreaksAsked, 0);
  EXPECT_TRUE(f.fs.Exists(held));
  EXPECT_TRUE(f.HasLine(L"Deleting " + held + L" failed!"));
  EXPECT_FALSE(f.fs.Exists(L"C:\\ProgramData\\Kestrovan\\Corvane Data\\other.log"));
  EXPECT_TRUE(f.fs.deleteAtRestart.empty());
  EXPECT_EQ(wia.status.currentState, kServiceRunning);
  EXPECT_EQ(f.Lines().back(), L"Driver File completed with errors!");
}

}  // namespace kdc::test
