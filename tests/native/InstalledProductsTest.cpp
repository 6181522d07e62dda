#include <gtest/gtest.h>

#include <functional>

#include "RunFixture.h"
#include "engine/backup/Backup.h"
#include "engine/run/Options.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/InstallerWaits.h"
#include "platform/sim/SimInstaller.h"

namespace kdc::test {
namespace {

using sim::RegView;
using sim::SimProduct;

const std::wstring kCodeA = L"{A1B2C3D4-0000-1111-2222-333344445555}";
const std::wstring kCodeB = L"{b1b2c3d4-0000-1111-2222-333344445555}";
const std::wstring kCodeC = L"{C1B2C3D4-0000-1111-2222-33334444555F}";
const std::wstring kMsiexec = L"C:\\Windows\\system32\\msiexec.exe";
const std::wstring kLogs = L"C:\\ProgramData\\QVRFileCleaner\\Logs";

// Where a product's uninstall log goes in a run that started then (a stage run alone starts when
// the clock does), and the command line that writes it.
std::wstring LogOf(const std::wstring& code, std::chrono::system_clock::time_point started = {}) {
  return kLogs + L"\\" + BackupFolderName(started) + L"-uninstall-" + code + L".log";
}
std::wstring CommandLineOf(const std::wstring& code, std::chrono::system_clock::time_point started = {}) {
  return kMsiexec + L" /qn /x " + code + L" /l*v \"" + LogOf(code, started) + L"\" REBOOT=ReallySuppress";
}

SimProduct Product(const std::wstring& code, const std::wstring& name, std::uint32_t exitCode = 0) {
  SimProduct p;
  p.code = code;
  p.name = name;
  p.publisher = L"Kestrovan Imaging";
  p.version = L"4.2.0";
  p.exitCode = exitCode;
  return p;
}

struct ProductsFixture : RunFixture {
  sim::SimInstaller installer{machine};
  CleanupJob job;

  ProductsFixture() {
    run.WindowsIs64Bit = true;
    job.Window = &dialog;
  }
  void List() {
    CleanupContext c = ctx();
    job.Products = ListInstalledProducts(c);
  }
  // The listed names, and the codes of those that have one, a line each.
  std::wstring Names() const {
    std::wstring names;
    for (const auto& product : job.Products) names += product.name + L"\n";
    return names;
  }
  std::wstring Codes() const {
    std::wstring codes;
    for (const auto& product : job.Products)
      if (!product.code.empty()) codes += product.code + L"\n";
    return codes;
  }
  std::vector<std::wstring> Uninstall() {
    CleanupContext c = ctx();
    UninstallProducts(c, machine.folders.systemFolder, job);
    dialog.Pump(channel);
    return Lines();
  }
};

}  // namespace

// A version that starts with a digit compares by the leading digits of each dotted component, so
// suffixes such as " beta" or " Build 22" do not matter; any other version compares its first three
// characters with "4.0" as text.
TEST(InstalledProducts, VersionRule) {
  for (const wchar_t* yes : {L"4",
                             L"4.0",
                             L"4.00",
                             L"04.0",
                             L"4.1.0",
                             L"5",
                             L"5.2.1",
                             L"9.5",
                             L"10.0",
                             L"10.1",
                             L"10.2.0",
                             L"4.0.1234.5678",
                             L"123456789012345678901234567890",
                             L"4.0 beta",
                             L"5.0.2a",
                             L"4.1.0 Build 22",
                             L"4.0 ",
                             L"4 beta",
                             L"4.",
                             L"4..0",
                             L"4,0",
                             L"v4.0",
                             L"Version 2"})
    EXPECT_TRUE(IsQualifyingVersion(yes)) << yes;
  for (const wchar_t* no : {L"3.9", L"3.11", L"3.99999999999999999999", L"0.4", L"", L"3.9 beta", L"3a.5", L"3.",
                            L" 4.0", L"-4", L".4", L"(4.0)"})
    EXPECT_FALSE(IsQualifyingVersion(no)) << no;
}

TEST(InstalledProducts, OnlyAWellFormedProductCodeIsTaken) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"MsiExec.exe /I" + kCodeA, kCodeA},
      {L"MsiExec.exe /X" + kCodeB + L" /qn REBOOT=Force", kCodeB},  // nothing after the code
      {L"MsiExec.exe /X" + kCodeA + L"\" & calc.exe", kCodeA},
      {L"C:\\Program Files\\Kestrovan\\uninst.exe", L""},
      {L"MsiExec.exe /X{A1B2C3D4-0000-1111-2222-33334444555}", L""},    // one digit short
      {L"MsiExec.exe /X{A1B2C3D4-0000-1111-2222-33334444555G}", L""},   // not hexadecimal
      {L"MsiExec.exe /X{A1B2C3D4-0000-1111-2222-3333444455555}", L""},  // no closing brace in place
      {L"MsiExec.exe /X{A1B2C3D40000-1111-2222-3333-444455555}", L""},  // misplaced dash
      {L"uninst.exe /opt {x} /X" + kCodeA, L""},                        // only the first brace counts
      {L"", L""},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(ProductCodeOf(text), code) << text.c_str();
}

// A product code comes only from what Windows Installer wrote: its mark, or an msiexec command with
// /x or /i and the code, or a key named by the code without a command. Any other entry runs its own
// uninstaller, a code in its command or not.
TEST(InstalledProducts, AProductCodeOnlyFromAWindowsInstallerEntry) {
  const std::wstring setup = L"\"C:\\ProgramData\\Package Cache\\" + kCodeB + L"\\setup.exe\" -removeonly";
  struct Case {
    std::wstring key;
    bool marked;
    std::wstring command, code;
  } cases[] = {
      {kCodeA, false, L"MsiExec.exe /I" + kCodeA, kCodeA},
      {L"KvSuite", false, L"MsiExec.exe /X" + kCodeB, kCodeB},
      {L"KvSuite", false, L"C:\\Windows\\System32\\msiexec.exe /qn /x " + kCodeB, kCodeB},
      {L"KvSuite", false, L"\"C:\\Windows\\System32\\MSIEXEC.EXE\" -i" + kCodeB, kCodeB},
      {L"KvSuite", false, L"msiexec /package " + kCodeB, L""},
      {L"KvSuite", false, L"MsiExec.exe /X{B1B2C3D4-0000-1111-2222-33334444555}", L""},
      {L"KvSuite", false, setup, L""},
      {kCodeB, false, setup, L""},  // a setup of another kind names its entry by a code too
      {L"KvSuite", false, L"C:\\Kv\\uninst.exe /x " + kCodeB, L""},
      {kCodeA, false, L"", kCodeA},
      {kCodeA, true, setup, kCodeA},
      {L"KvSuite", true, L"MsiExec.exe /X" + kCodeB, kCodeB},
      {L"{not-a-code}", false, L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstallerProductCode(c.key, c.marked, c.command), c.code) << c.key.c_str() << " " << c.command.c_str();
}

// The entry of a setup of the maker's own, named by its code, is never given to msiexec (which would
// answer 1605 and have its entry deleted unrun): it stays, named as still installed.
TEST(InstalledProducts, ASetupEntryIsNeverGivenToWindowsInstaller) {
  RunFixture f;
  sim::SimInstaller installer(f.machine);
  const std::wstring folder = L"C:\\ProgramData\\Package Cache\\" + kCodeB;
  f.machine.files.AddFile(folder + L"\\setup.exe");
  SimProduct setup = Product(kCodeB, L"Kestrovan Scan Suite");
  setup.uninstallString = L"\"" + folder + L"\\setup.exe\" -removeonly";
  installer.Add(setup);
  SimProduct marked = Product(kCodeA, L"Kestrovan QS Driver");  // Windows Installer's, with a command of its own
  marked.uninstallString = L"C:\\Kv\\setup.exe /remove";
  installer.Add(marked).SetRaw(L"WindowsInstaller", 4, {1, 0, 0, 0});
  f.RunToEnd();
  EXPECT_EQ(installer.commandLines, std::vector<std::wstring>{CommandLineOf(kCodeA, f.run.StartedAt)});
  EXPECT_TRUE(installer.IsRegistered(setup));
  const auto lines = f.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"Still installed (it has its own uninstaller): Kestrovan Scan Suite"),
            lines.end());
}

TEST(InstalledProducts, PublisherVersionAndNameDecide) {
  struct Case {
    const wchar_t* publisher;
    const wchar_t* version;
    const wchar_t* name;
    bool listed;
  } cases[] = {
      {L"Kestrovan Imaging", L"4.0", L"P01", true},  {L"KESTROVAN CORP.", L"10.0", L"P02", true},
      {L"kEsTrOvAn, Inc.", L"5.2.1", L"P03", true},  {L"Imaging by Kestrovan", L"9.5", L"P04", true},
      {L"Kestrova Imaging", L"4.0", L"P05", false},  {L"", L"4.0", L"P06", false},
      {L"Kestrovan Imaging", L"3.9", L"P07", false}, {L"Kestrovan Imaging", L"", L"P08", false},
      {L"Kestrovan Imaging", L"4.0", L"", false},    {L"Other Maker", L"5.0", L"P10", false},
  };
  ProductsFixture f;
  std::wstring expected;
  int n = 0;
  for (const auto& c : cases) {
    SimProduct p = Product(L"{00000000-0000-0000-0000-0000000000" + std::to_wstring(10 + n++) + L"}", c.name);
    p.publisher = c.publisher;
    p.version = c.version;
    f.installer.Add(p);
    if (c.listed) expected += std::wstring(c.name) + L"\n";
  }
  // A publisher stored as a number is no publisher.
  auto& numeric = f.installer.Add(Product(L"{00000000-0000-0000-0000-000000000099}", L"P99"));
  numeric.SetString(L"Publisher", L"KESTROVAN", RegValueType::Other);
  f.List();
  EXPECT_EQ(f.Names(), expected);
  EXPECT_EQ(f.job.Products.size(), 4u);
}

// A 64-bit Windows lists the 32-bit view's entries, then the native view's; a product registered
// in both (its code in any case) counts once. A 32-bit Windows has one uninstall key.
TEST(InstalledProducts, UninstallKeysOfTheWindowsWidth) {
  for (bool is64 : {true, false}) {
    ProductsFixture f;
    f.run.WindowsIs64Bit = is64;
    SimProduct native = Product(kCodeA, L"Native Driver");
    native.view = RegView::Native;
    f.installer.Add(native);
    f.installer.Add(Product(kCodeB, L"Wow Driver"));
    f.installer.Add(Product(kCodeC, L"Shared Driver"));
    SimProduct shared = Product(L"{c1b2c3d4-0000-1111-2222-33334444555f}", L"Shared Driver");
    shared.view = RegView::Native;
    f.installer.Add(shared);
    f.job.Products = {{L"stale", L"stale"}};
    f.List();
    if (is64) {
      EXPECT_EQ(f.Names(), L"Wow Driver\nShared Driver\nNative Driver\n");
      EXPECT_EQ(f.Codes(), kCodeB + L"\n" + kCodeC + L"\n" + kCodeA + L"\n");
      f.Uninstall();
      EXPECT_EQ(f.installer.commandLines.size(), 3u);
      EXPECT_EQ(f.installer.removed, (std::vector<std::wstring>{kCodeB, kCodeC, kCodeA}));
    } else {
      EXPECT_EQ(f.Names(), L"Native Driver\nShared Driver\n");
      EXPECT_EQ(f.Codes(), kCodeA + L"\n{c1b2c3d4-0000-1111-2222-33334444555f}\n");
    }
  }
}

// The product without a code keeps its place in the name list but never lends its name to the
// next product's code.
TEST(InstalledProducts, EachCodeIsUninstalledUnderItsOwnName) {
  ProductsFixture f;
  SimProduct codeless = Product(kCodeA, L"Kestrovan Scan Utility");
  codeless.keyName = L"KvScanUtil";
  codeless.uninstallString = L"C:\\Program Files\\Kestrovan\\uninst.exe";
  f.installer.Add(codeless);
  SimProduct first = Product(kCodeB, L"Kestrovan QS Driver");
  first.uninstallString = L"MsiExec.exe /X" + kCodeB + L" REBOOT=ReallySuppress";
  f.installer.Add(first);
  f.installer.Add(Product(kCodeC, L"Tapwise 4.0"));

  f.List();
  EXPECT_EQ(f.Names(), L"Kestrovan Scan Utility\nKestrovan QS Driver\nTapwise 4.0\n");
  EXPECT_EQ(f.Codes(), kCodeB + L"\n" + kCodeC + L"\n");
  EXPECT_EQ(f.Uninstall(), (std::vector<std::wstring>{
                               L"Uninstalling Kestrovan QS Driver...", L"Uninstalling Kestrovan QS Driver completed.",
                               L"Uninstalling Tapwise 4.0...", L"Uninstalling Tapwise 4.0 completed."}));
  ASSERT_EQ(f.machine.processes.started.size(), 2u);
  const auto& start = f.machine.processes.started[0];
  EXPECT_EQ(start.applicationName, kMsiexec);
  EXPECT_EQ(start.commandLine, CommandLineOf(kCodeB));
  EXPECT_FALSE(start.hidden);
  EXPECT_EQ(f.machine.processes.pumpedWaits, 2);
  EXPECT_EQ(f.installer.removed, (std::vector<std::wstring>{kCodeB, kCodeC}));
  EXPECT_EQ(f.run.DoneCount, 2);

  f.List();  // what is left afterwards
  EXPECT_EQ(f.Names(), L"Kestrovan Scan Utility\n");
}

TEST(InstalledProducts, ExitCodeDecidesTheOutcome) {
  const std::wstring failed = L"Uninstalling Scan Driver failed! Windows Installer's log: " + LogOf(kCodeA);
  struct Case {
    std::uint32_t exitCode;
    bool completed, restart;
    std::wstring line;
  } cases[] = {{0, true, false, L"Uninstalling Scan Driver completed."},
               {3010, true, true, L"Uninstalling Scan Driver completed."},
               {1641, true, true, L"Uninstalling Scan Driver completed."},
               {1605, true, false, L"Removed the broken installer registration of Scan Driver."},
               // No cached package is named: nothing says it is missing.
               {1612, false, false, failed},
               {1620, false, false, failed},
               {1603, false, false, failed},
               {1, false, false, failed}};
  for (const auto& c : cases) {
    ProductsFixture f;
    f.installer.Add(Product(kCodeA, L"Scan Driver", c.exitCode));
    f.List();
    std::vector<std::wstring> expected = {L"Uninstalling Scan Driver...", c.line};
    if (c.restart) expected.push_back(L"A restart is required to finish removing Scan Driver.");
    EXPECT_EQ(f.Uninstall(), expected) << c.exitCode;
    EXPECT_EQ(f.run.DoneCount, c.completed ? 1 : 0) << c.exitCode;
    EXPECT_EQ(f.run.ErrorCount, c.completed ? 0 : 1) << c.exitCode;
    ASSERT_EQ(f.run.Actions.size(), 1u);
    EXPECT_EQ(f.run.Actions[0].log, LogOf(kCodeA)) << c.exitCode;
    EXPECT_EQ(f.installer.logs, std::vector<std::wstring>{LogOf(kCodeA)});
    // 1641 is never the program's answer: the restart is the administrator's to make.
    EXPECT_EQ(RunExitCode(f.run), c.restart     ? kExitRestartRequired
                                  : c.completed ? kExitCompleted
                                                : kExitCompletedWithErrors)
        << c.exitCode;
  }
}

// One product of a suite: its uninstall took the second one with it, which Windows Installer no
// longer knows; that one is not started.
TEST(InstalledProducts, AProductAnEarlierUninstallTookWithItIsNotStarted) {
  ProductsFixture f;
  f.installer.Add(Product(kCodeA, L"Suite"));
  f.installer.Add(Product(kCodeB, L"Suite Part"));
  f.List();
  f.machine.registry.Find(RegRoot::LocalMachine, std::wstring(kUninstallKey), RegView::Wow32)
      ->children.pop_back();  // taken by the suite's uninstall
  EXPECT_EQ(f.Uninstall(), (std::vector<std::wstring>{L"Uninstalling Suite...", L"Uninstalling Suite completed.",
                                                       L"Suite Part was already removed."}));
  EXPECT_EQ(f.installer.commandLines, std::vector<std::wstring>{CommandLineOf(kCodeA)});
  EXPECT_EQ(f.run.DoneCount, 2);
  EXPECT_EQ(f.run.ErrorCount, 0);
}

// Without REBOOT=ReallySuppress a package that schedules a restart would restart Windows at the end
// of its uninstall, before the run has deleted anything or started the image service again.
TEST(InstalledProducts, AnUninstallNeverRestartsWindowsInTheMiddleOfTheRun) {
  RunFixture f;
  sim::SimInstaller installer(f.machine);
  SimProduct product = Product(kCodeA, L"Kestrovan KF110 Driver");
  product.schedulesRestart = true;
  installer.Add(product);
  f.RunToEnd();
  EXPECT_FALSE(installer.windowsRestarted);
  ASSERT_EQ(installer.commandLines.size(), 1u);
  EXPECT_EQ(installer.commandLines[0], CommandLineOf(kCodeA, f.run.StartedAt));
  EXPECT_TRUE(f.run.RestartRequired);
  EXPECT_EQ(RunExitCode(f.run), kExitRestartRequired);
}

// A package whose custom action waits for an answer under /qn never ends: it is waited for 30
// minutes, left running (never ended by force), reported failed, and the next product still goes.
TEST(InstalledProducts, AnUninstallerThatNeverEndsIsWaitedForThirtyMinutes) {
  ProductsFixture f;
  f.installer.Add(Product(kCodeA, L"First"));
  f.installer.Add(Product(kCodeB, L"Second"));
  f.List();
  f.machine.processes.hangingPrograms.insert(kMsiexec);
  const auto start = f.machine.clock.now;
  const auto lines = f.Uninstall();
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"Uninstalling First...",
                       L"Stopped waiting for the uninstaller of First after 30 minutes; it is still running.",
                       L"Uninstalling First failed! Windows Installer's log: " + LogOf(kCodeA), L"Uninstalling Second...",
                       L"Stopped waiting for the uninstaller of Second after 30 minutes; it is still running.",
                       L"Uninstalling Second failed! Windows Installer's log: " + LogOf(kCodeB)}));
  EXPECT_EQ(f.machine.clock.now - start, 2u * 30 * 60 * 1000);
  EXPECT_TRUE(f.machine.processes.terminated.empty());
  EXPECT_EQ(f.run.ErrorCount, 2);
}

// An installer that cannot start, and a command line that would not fit 260 characters, fail
// without running anything; the next product still goes.
TEST(InstalledProducts, InstallerThatIsNotStartedFails) {
  for (int variant : {0, 1}) {
    ProductsFixture f;
    if (variant == 0) f.machine.processes.failingPrograms.insert(kMsiexec);
    if (variant == 1) {
      // 260 characters with the terminator would be one too many.
      f.machine.folders.systemFolder = L"C:\\" + std::wstring(260 - 3 - 20 - 38 - 22, L'w');
    }
    f.installer.Add(Product(kCodeA, L"Scan Driver"));
    f.List();
    EXPECT_EQ(f.Uninstall(),
              (std::vector<std::wstring>{L"Uninstalling Scan Driver...", L"Uninstalling Scan Driver failed!"}));
    EXPECT_TRUE(f.machine.processes.started.empty());
    EXPECT_EQ(f.run.ErrorCount, 1);
    EXPECT_EQ(f.run.DoneCount, 0);
  }
}

TEST(InstalledProducts, LongestCommandLineThatFitsIsStarted) {
  ProductsFixture f;
  f.machine.folders.systemFolder = L"C:\\" + std::wstring(259 - 3 - 20 - 38 - 22, L'w');
  sim::SimInstaller installer(f.machine);
  installer.Add(Product(kCodeA, L"Scan Driver"));
  f.List();
  // With its log it would not fit: it runs without one.
  EXPECT_EQ(f.Uninstall(), (std::vector<std::wstring>{
                               L"Uninstalling Scan Driver...",
                               L"Uninstalling Scan Driver without a log: with it the command line would be too long.",
                               L"Uninstalling Scan Driver completed."}));
  ASSERT_EQ(f.machine.processes.started.size(), 1u);
  EXPECT_EQ(f.machine.processes.started[0].commandLine, f.machine.folders.systemFolder + L"\\msiexec.exe /qn /x " +
                                                            kCodeA + L" REBOOT=ReallySuppress");
  EXPECT_EQ(f.machine.processes.started[0].commandLine.size(), 259u);
}

// No pause of its own: before each uninstall and after it the run waits on Windows Installer's mutex
// while another installation owns it, and goes on the moment it is let go.
TEST(InstalledProducts, WaitsForTheInstallerNotTheClock) {
  ProductsFixture f;
  SimProduct first = Product(kCodeA, L"First");
  first.mutexHoldMs = 6500;  // its installation still runs after the client ended
  f.installer.Add(first);
  f.installer.Add(Product(kCodeB, L"Second"));
  f.List();
  const auto start = f.machine.clock.now;
  f.machine.processes.mutexUntil[L"Global\\_MSIExecute"] = start + 2500;  // another installation under way
  f.Uninstall();
  ASSERT_EQ(f.installer.startedAt.size(), 2u);
  EXPECT_EQ(f.installer.startedAt[0] - start, 2500u);
  EXPECT_EQ(f.installer.startedAt[1] - f.installer.startedAt[0], 6500u);
  EXPECT_EQ(f.machine.clock.now - start, 2500u + 6500u);
  EXPECT_TRUE(f.machine.clock.sleeps.empty());
  EXPECT_EQ(f.run.DoneCount, 2);
}

// A mutex whose owner ended without letting go is taken at once and said; one that cannot be
// opened leaves the service to tell: while it accepts no stop it runs an installation.
TEST(InstalledProducts, AnAbandonedMutexOrOneThatCannotBeOpened) {
  {
    ProductsFixture f;
    f.installer.Add(Product(kCodeA, L"Scan Driver"));
    f.List();
    f.machine.processes.abandonedMutexes.insert(L"Global\\_MSIExecute");
    const auto start = f.machine.clock.now;
    EXPECT_EQ(f.Uninstall(), (std::vector<std::wstring>{
                                 L"Uninstalling Scan Driver...",
                                 L"An installation ended without releasing Windows Installer's mutex; the uninstalls go on.",
                                 L"Uninstalling Scan Driver completed."}));
    EXPECT_EQ(f.machine.clock.now, start);
  }
  {
    ProductsFixture f;
    f.installer.Add(Product(kCodeA, L"Scan Driver"));
    f.List();
    f.machine.processes.mutexOpenErrors[L"Global\\_MSIExecute"] = kErrorAccessDenied;
    auto& service = f.machine.services.Add(L"msiserver", L"Windows Installer", kServiceRunning);
    const auto start = f.machine.clock.now;
    service.timeline.push_back({start + 2500, ServiceStatus{kServiceRunning, 0, 0, kServiceAcceptStop}});
    EXPECT_EQ(f.Uninstall(),
              (std::vector<std::wstring>{L"Uninstalling Scan Driver...", L"Uninstalling Scan Driver completed."}));
    ASSERT_EQ(f.installer.startedAt.size(), 1u);
    EXPECT_EQ(f.installer.startedAt[0] - start, 3000u);
    EXPECT_EQ(f.machine.clock.sleeps, (std::vector<std::uint32_t>{1000, 1000, 1000}));
  }
}

// 1618: tried again after 5, 10, 20, 40 and 80 s. Busy throughout, the product is said to be worth
// trying later and the run answers 1618, unless something else failed (2).
TEST(InstalledProducts, AnotherInstallationInProgressIsWaitedOutOrAnswered1618) {
  const std::wstring retry = L"Another installation is in progress; trying to uninstall Scan Driver again...";
  const std::vector<std::uint32_t> delays = {5000, 10000, 20000, 40000, 80000};
  struct Case {
    int busyRuns;
    std::uint32_t otherExitCode;  // of a second product; 0: none
    int exitCode;
  } cases[] = {{1, 0, kExitCompleted},      {5, 0, kExitCompleted},
               {6, 0, kExitInstallerBusy},  {6, 3010, kExitInstallerBusy},
               {6, 1603, kExitCompletedWithErrors}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.busyRuns << " busy, other " << c.otherExitCode);
    ProductsFixture f;
    SimProduct product = Product(kCodeA, L"Scan Driver");
    product.busyRuns = c.busyRuns;
    f.installer.Add(product);
    if (c.otherExitCode) f.installer.Add(Product(kCodeB, L"Other", c.otherExitCode));
    f.List();
    const auto lines = f.Uninstall();
    const bool busy = c.busyRuns > kBusyRetries;
    std::vector<std::wstring> expected = {L"Uninstalling Scan Driver..."};
    expected.insert(expected.end(), std::min(c.busyRuns, kBusyRetries), retry);
    expected.push_back(busy ? L"Windows Installer is busy with another installation; try again later."
                            : L"Uninstalling Scan Driver completed.");
    EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + std::min(lines.size(), expected.size())),
              expected);
    EXPECT_EQ(f.machine.clock.sleeps,
              std::vector<std::uint32_t>(delays.begin(), delays.begin() + std::min(c.busyRuns, kBusyRetries)));
    EXPECT_EQ(std::count(f.installer.commandLines.begin(), f.installer.commandLines.end(), CommandLineOf(kCodeA)),
              std::min(c.busyRuns + 1, kBusyRetries + 1));
    EXPECT_EQ(f.run.InstallerBusyCount, busy ? 1 : 0);
    EXPECT_EQ(RunExitCode(f.run), c.exitCode);
    if (busy) {
      EXPECT_EQ(f.run.Actions[0].result, ActionResult::Failed);
      EXPECT_EQ(f.run.Actions[0].error, 1618u);
      EXPECT_EQ(f.run.Actions[0].log, LogOf(kCodeA));
    }
  }
}

TEST(InstalledProducts, InstallerThatStaysBusyHoldsTheRunTenMinutesAtMost) {
  ProductsFixture f;
  for (const auto& code : {kCodeA, kCodeB}) {
    SimProduct product = Product(code, code == kCodeA ? L"First" : L"Second");
    product.mutexHoldMs = 0x7FFFFFFF;  // never lets go
    f.installer.Add(product);
  }
  f.List();
  const auto start = f.machine.clock.now;
  const auto lines = f.Uninstall();
  EXPECT_EQ(f.machine.clock.now - start, 600000u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       L"Windows Installer is still busy after 10 minutes; the uninstalls go on without waiting."),
            1);
  EXPECT_EQ(f.run.DoneCount, 2);
}

// 1612 and 1620 repair the registration only when the cached package is really gone: one that is
// there, even held open by a user, keeps a working product's registration.
TEST(InstalledProducts, AMissingCachedPackageAloneLeadsToTheRepair) {
  enum class Package { Gone, There, HeldOpen };
  for (Package package : {Package::Gone, Package::There, Package::HeldOpen}) {
    SCOPED_TRACE(static_cast<int>(package));
    ProductsFixture f;
    SimProduct product = Product(kCodeA, L"Scan Driver", package == Package::Gone ? 0 : 1612);
    product.installerKeys = true;
    product.sourceGone = true;
    f.installer.Add(product);
    const std::wstring cached = sim::SimInstaller::CachedPackage(product);
    if (package == Package::Gone) f.machine.files.DeleteOneFile(cached);
    if (package == Package::HeldOpen) f.machine.files.SetInUse(cached);
    f.List();
    const auto lines = f.Uninstall();
    ASSERT_EQ(lines.size(), 2u);
    if (package == Package::Gone) {
      EXPECT_EQ(lines[1], L"Removed the broken installer registration of Scan Driver.");
      EXPECT_FALSE(f.installer.HasInstallerRegistration(product));
    } else {
      EXPECT_EQ(lines[1], L"Uninstalling Scan Driver failed! Windows Installer's log: " + LogOf(kCodeA));
      EXPECT_TRUE(f.installer.HasInstallerRegistration(product));
      EXPECT_TRUE(f.installer.IsRegistered(product));
      EXPECT_TRUE(f.machine.files.Exists(cached));
    }
  }
}

// Each uninstall's verbose log goes into the cleaner's own Logs folder, made for administrators only;
// one planted there by a user (a link, or a folder users may change) is not written into, and the
// uninstalls run without a log.
TEST(InstalledProducts, EachUninstallLogsIntoTheCleanersOwnFolder) {
  {
    ProductsFixture f;
    f.installer.Add(Product(kCodeA, L"First"));
    f.installer.Add(Product(kCodeB, L"Second"));
    f.List();
    f.Uninstall();
    EXPECT_EQ(f.installer.logs, (std::vector<std::wstring>{LogOf(kCodeA), LogOf(kCodeB)}));
    EXPECT_TRUE(f.machine.files.Exists(LogOf(kCodeB)));
  }
  struct Case {
    const char* name;
    std::function<void(sim::SimFileSystem&)> plant;
    std::wstring why;
  } cases[] = {
      {"a junction", [](sim::SimFileSystem& fs) { fs.AddFolderLink(kLogs, L"C:\\Users\\Public\\Mine"); },
       kLogs + L" is a link or no folder"},
      {"opened to users",
       [](sim::SimFileSystem& fs) {
         fs.AddFolder(kLogs);
         fs.SetSecurity(kLogs, sim::SimFileSystem::UsersMayChange());
       },
       L"users other than administrators can change " + kLogs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductsFixture f;
    f.machine.files.AddFolder(L"C:\\Users\\Public\\Mine");
    c.plant(f.machine.files);
    f.installer.Add(Product(kCodeA, L"Scan Driver", 1603));
    f.List();
    EXPECT_EQ(f.Uninstall(),
              (std::vector<std::wstring>{L"Uninstalling Scan Driver...", L"The uninstalls run without a log: " + c.why + L".",
                                         L"Uninstalling Scan Driver failed!"}));
    EXPECT_EQ(f.installer.commandLines,
              std::vector<std::wstring>{kMsiexec + L" /qn /x " + kCodeA + L" REBOOT=ReallySuppress"});
    EXPECT_TRUE(f.installer.logs.empty());
    EXPECT_TRUE(f.run.Actions[0].log.empty());
  }
}

TEST(InstalledProducts, NothingListedNothingUninstalled) {
  ProductsFixture f;
  f.List();
  EXPECT_TRUE(f.job.Products.empty());
  EXPECT_TRUE(f.Uninstall().empty());
  EXPECT_TRUE(f.machine.processes.started.empty());
  EXPECT_TRUE(f.machine.clock.sleeps.empty());
}

TEST(InstalledProducts, TheRunUninstallsWhatItListed) {
  RunFixture f;
  sim::SimInstaller installer(f.machine);
  SimProduct product = Product(kCodeA, L"Kestrovan QS Driver", 3010);
  installer.Add(product);
  f.RunToEnd();
  auto lines = f.Lines();
  auto at = std::find(lines.begin(), lines.end(), L"Starting cleanup...");
  ASSERT_LE(at + 5, lines.end());
  EXPECT_EQ(std::vector<std::wstring>(at + 1, at + 5),
            (std::vector<std::wstring>{L"Created restore point 1.", L"Uninstalling Kestrovan QS Driver...",
                                       L"Uninstalling Kestrovan QS Driver completed.",
                                       L"A restart is required to finish removing Kestrovan QS Driver."}));
  EXPECT_FALSE(installer.IsRegistered(product));
  EXPECT_EQ(lines.back(), L"Driver File Cleaner completed successfully.");
}

// A display name is the installer's to choose and may hold a line break; it stays one name, so
// its halves never stand for other products' profile folders.
TEST(InstalledProducts, ANameWithALineBreakStaysOneName) {
  RunFixture f;
  sim::SimInstaller installer(f.machine);
  installer.Add(Product(kCodeA, L"Scan\nKestrovan QS"));
  f.RunToEnd();
  const auto lines = f.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"Skipping the profile files of \"Scan?Kestrovan QS\": the name cannot be part of a path."),
            lines.end());
}

}  // namespace kdc::test
