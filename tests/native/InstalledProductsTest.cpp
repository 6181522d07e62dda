#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/InstalledProducts.h"
#include "engine/RunOptions.h"
#include "platform/sim/SimInstaller.h"

namespace kdc::test {
namespace {

using sim::RegView;
using sim::SimProduct;

const std::wstring kCodeA = L"{A1B2C3D4-0000-1111-2222-333344445555}";
const std::wstring kCodeB = L"{b1b2c3d4-0000-1111-2222-333344445555}";
const std::wstring kCodeC = L"{C1B2C3D4-0000-1111-2222-33334444555F}";
const std::wstring kMsiexec = L"C:\\Windows\\system32\\msiexec.exe";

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
  EXPECT_EQ(start.commandLine, kMsiexec + L" /qn /x " + kCodeB + L" REBOOT=ReallySuppress");
  EXPECT_FALSE(start.hidden);
  EXPECT_EQ(f.machine.processes.pumpedWaits, 2);
  EXPECT_EQ(f.installer.removed, (std::vector<std::wstring>{kCodeB, kCodeC}));
  EXPECT_EQ(f.run.DoneCount, 2);

  f.List();  // what is left afterwards
  EXPECT_EQ(f.Names(), L"Kestrovan Scan Utility\n");
}

TEST(InstalledProducts, ExitCodeDecidesTheOutcome) {
  struct Case {
    std::uint32_t exitCode;
    bool completed, restart;
    const wchar_t* line;
  } cases[] = {{0, true, false, L"Uninstalling Scan Driver completed."},
               {3010, true, true, L"Uninstalling Scan Driver completed."},
               {1641, true, true, L"Uninstalling Scan Driver completed."},
               {1605, true, false, L"Removed the broken installer registration of Scan Driver."},
               {1612, true, false, L"Removed the broken installer registration of Scan Driver."},
               {1620, true, false, L"Removed the broken installer registration of Scan Driver."},
               {1603, false, false, L"Uninstalling Scan Driver failed!"},
               {1, false, false, L"Uninstalling Scan Driver failed!"}};
  for (const auto& c : cases) {
    ProductsFixture f;
    f.installer.Add(Product(kCodeA, L"Scan Driver", c.exitCode));
    f.List();
    std::vector<std::wstring> expected = {L"Uninstalling Scan Driver...", c.line};
    if (c.restart) expected.push_back(L"A restart is required to finish removing Scan Driver.");
    EXPECT_EQ(f.Uninstall(), expected) << c.exitCode;
    EXPECT_EQ(f.run.DoneCount, c.completed ? 1 : 0) << c.exitCode;
    EXPECT_EQ(f.run.ErrorCount, c.completed ? 0 : 1) << c.exitCode;
    // 1641 is never the program's answer: the restart is the administrator's to make.
    EXPECT_EQ(RunExitCode(f.run), c.restart     ? kExitRestartRequired
                                  : c.completed ? kExitCompleted
                                                : kExitCompletedWithErrors)
        << c.exitCode;
  }
}

// One product of a suite: its uninstall took the second one with it, whose own turn answers 1605.
TEST(InstalledProducts, AProductAnEarlierUninstallTookWithItIsNoOrphan) {
  ProductsFixture f;
  f.installer.Add(Product(kCodeA, L"Suite"));
  f.installer.Add(Product(kCodeB, L"Suite Part"));
  f.List();
  f.machine.registry.Find(RegRoot::LocalMachine, std::wstring(sim::SimInstaller::kUninstallKey), RegView::Wow32)
      ->children.pop_back();  // taken by the suite's uninstall
  EXPECT_EQ(f.Uninstall(),
            (std::vector<std::wstring>{L"Uninstalling Suite...", L"Uninstalling Suite completed.",
                                       L"Uninstalling Suite Part...", L"Uninstalling Suite Part completed."}));
  EXPECT_EQ(f.run.DoneCount, 2);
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
  EXPECT_EQ(installer.commandLines[0], kMsiexec + L" /qn /x " + kCodeA + L" REBOOT=ReallySuppress");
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
                       L"Uninstalling First failed!", L"Uninstalling Second...",
                       L"Stopped waiting for the uninstaller of Second after 30 minutes; it is still running.",
                       L"Uninstalling Second failed!"}));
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
  f.Uninstall();
  ASSERT_EQ(f.machine.processes.started.size(), 1u);
  EXPECT_EQ(f.machine.processes.started[0].commandLine.size(), 259u);
}

// After each installer run: a 4000 ms pause, then a poll once a second while Windows Installer
// still holds its mutex; the next product starts only after that.
TEST(InstalledProducts, WaitsForWindowsInstallerToBecomeIdle) {
  ProductsFixture f;
  SimProduct first = Product(kCodeA, L"First");
  first.mutexHoldMs = 6500;
  f.installer.Add(first);
  f.installer.Add(Product(kCodeB, L"Second"));
  f.List();
  f.Uninstall();
  EXPECT_EQ(f.machine.clock.sleeps, (std::vector<std::uint32_t>{4000, 1000, 1000, 1000, 4000}));
  ASSERT_EQ(f.installer.startedAt.size(), 2u);
  EXPECT_EQ(f.installer.startedAt[1] - f.installer.startedAt[0], 7000u);
  EXPECT_EQ(f.run.DoneCount, 2);
}

TEST(InstalledProducts, WaitsForAnIdleInstallerBeforeEachUninstall) {
  ProductsFixture f;
  f.installer.Add(Product(kCodeA, L"First"));
  f.List();
  // Another installation is under way when the stage begins.
  f.machine.processes.mutexUntil[L"Global\\_MSIExecute"] = f.machine.clock.now + 2500;
  f.Uninstall();
  ASSERT_EQ(f.installer.startedAt.size(), 1u);
  EXPECT_EQ(f.machine.clock.sleeps, (std::vector<std::uint32_t>{1000, 1000, 1000, 4000}));
}

TEST(InstalledProducts, InstallationInProgressIsRetriedAFewTimesWithALine) {
  const std::wstring retry = L"Another installation is in progress; trying to uninstall Scan Driver again...";
  struct Case {
    int busyRuns;
    bool completed;
  } cases[] = {{2, true}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    ProductsFixture f;
    SimProduct product = Product(kCodeA, L"Scan Driver");
    product.busyRuns = c.busyRuns;
    f.installer.Add(product);
    f.List();
    std::vector<std::wstring> expected = {L"Uninstalling Scan Driver..."};
    expected.insert(expected.end(), std::min(c.busyRuns, 3), retry);
    expected.push_back(c.completed ? L"Uninstalling Scan Driver completed." : L"Uninstalling Scan Driver failed!");
    EXPECT_EQ(f.Uninstall(), expected) << c.busyRuns;
    EXPECT_EQ(f.installer.commandLines.size(), std::min<std::size_t>(c.busyRuns + 1, 4)) << c.busyRuns;
    EXPECT_EQ(f.run.ErrorCount, c.completed ? 0 : 1);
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
  EXPECT_EQ(f.machine.clock.now - start, 600000u + 2 * 4000u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       L"Windows Installer is still busy after 10 minutes; the uninstalls go on without waiting."),
            1);
  EXPECT_EQ(f.run.DoneCount, 2);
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
