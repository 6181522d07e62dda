/*
 * Runs the cleanup on a simulated PC that was started in Safe Mode and checks how Windows
 * Installer is registered for that boot and unregistered again. SafeModeRun prepares the machine
 * in its constructor; a test may then change the registry before Run carries out the cleanup and
 * stores the status lines that Has searches. The last test does not call Run: it plants the marks
 * of an interrupted run and calls RepairInterruptedRun directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "RunFixture.h"
#include "engine/backup/RepairMarks.h"
#include "engine/restore/Repair.h"
#include "engine/run/Options.h"
#include "engine/stages/SafeMode.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

constexpr Win32Error kNotInSafeMode = 1084;  // ERROR_NOT_SAFEBOOT_SERVICE

// For "Minimal" this gives the MSIServer key below kSafeBootKey\Minimal. The kind must be the one
// the PC was started with for the registration to count.
std::wstring InstallerKey(const std::wstring& kind) { return std::wstring(kSafeBootKey) + L"\\" + kind + L"\\MSIServer"; }

// The sample installation started in Safe Mode: the image-acquisition service is not running and
// cannot be started; Windows Installer answers 1652 until it is registered for the boot's kind.
struct SafeModeRun {
  explicit SafeModeRun(BootMode boot) {
    auto& m = sample.machine;
    m.folders.boot = boot;
    // Both kinds exist whichever boot is simulated, so a registration made under the wrong one
    // would not fail for lack of a parent key.
    for (const wchar_t* kind : {L"Minimal", L"Network"})
      m.registry.AddKey(RegRoot::LocalMachine, std::wstring(kSafeBootKey) + L"\\" + kind);
    sim::SimService& wia = *m.services.Find(L"stisvc");
    wia.status.currentState = kServiceStopped;
    // Each start request is refused, so a run that tried to start the service would meet an error.
    wia.onStart = [](sim::SimService&, std::uint32_t) { return kNotInSafeMode; };
  }
  // The run state and the channel keep what a run added, so use a new SafeModeRun for each run.
  // The lines are empty until this has been called.
  void Run(bool preview = false) {
    run.BackupAsked = BackupChoice::Skip;
    RunWhole(sample.machine, run, channel, preview);
    lines = StatusLines(channel.StatusText());
  }
  // Compares whole lines; a test that knows only the beginning of a line has to search the lines
  // itself.
  bool Has(const std::wstring& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool Exists(const std::wstring& key) { return sample.machine.registry.Exists(RegRoot::LocalMachine, key); }

  sim::SampleMachine sample;
  RunState run;
  StatusChannel channel;
  std::vector<std::wstring> lines;
};

}  // namespace

TEST(SafeMode, TheUninstallsRunWithTheInstallerRegisteredForTheRunOnly) {
  for (auto [boot, kind, line] : {std::tuple{BootMode::SafeMode, L"Minimal", L"Windows runs in Safe Mode."},
                                  std::tuple{BootMode::SafeModeWithNetwork, L"Network",
                                             L"Windows runs in Safe Mode with networking."}}) {
    SafeModeRun f(boot);
    f.Run();
    SCOPED_TRACE(kind);
    EXPECT_TRUE(f.Has(line));
    // The missing key alone would also fit a run that never registered anything. The two lines
    // show that it was added and then taken away.
    EXPECT_TRUE(f.Has(L"Allowed Windows Installer to start in Safe Mode for the uninstalls."));
    EXPECT_TRUE(f.Has(L"Windows Installer is no longer allowed to start in Safe Mode."));
    EXPECT_FALSE(f.Exists(InstallerKey(kind)));
    EXPECT_FALSE(f.Exists(kCleanerKey)) << "a mark was left";
    // Without this, the loop below would pass even if no uninstaller had been started.
    EXPECT_FALSE(f.sample.installer.commandLines.empty());
    for (const auto& action : f.run.Actions) {
      if (action.kind != ActionKind::Product) continue;
      EXPECT_NE(action.result, ActionResult::Failed) << action.target;
    }
    // The image-acquisition service is neither stopped nor started, and that is no error.
    EXPECT_TRUE(f.Has(kImageServiceNotRunningLine));
    EXPECT_TRUE(f.Has(kImageServiceStartsWithWindowsLine));
    // The count shows that no start was even attempted, which is stricter than finding no error.
    EXPECT_EQ(f.sample.machine.services.Find(L"stisvc")->startRequests, 0);
    EXPECT_EQ(f.sample.machine.services.Find(L"stisvc")->stopRequests, 0);
    // A product may ask for a restart, so both codes count as success here.
    EXPECT_TRUE(RunExitCode(f.run) == kExitCompleted || RunExitCode(f.run) == kExitRestartRequired)
        << RunExitCode(f.run);
  }
}

TEST(SafeMode, ARegistrationThatWasThereStaysAndAPreviewRegistersNothing) {
  SafeModeRun f(BootMode::SafeMode);
  // The key is there before the run, so the run must leave it alone: it may remove only a
  // registration of its own.
  f.sample.machine.registry.AddKey(RegRoot::LocalMachine, InstallerKey(L"Minimal")).SetString(L"", L"Service");
  f.Run();
  EXPECT_TRUE(f.Exists(InstallerKey(L"Minimal")));
  EXPECT_FALSE(f.Has(L"Windows Installer is no longer allowed to start in Safe Mode."));
  EXPECT_NE(RunExitCode(f.run), kExitCompletedWithErrors);

  // A second machine is used, with the other kind of boot, so nothing from the first run can
  // satisfy these checks.
  SafeModeRun preview(BootMode::SafeModeWithNetwork);
  preview.Run(true);
  EXPECT_TRUE(preview.Has(L"Would allow Windows Installer to start in Safe Mode for the uninstalls."));
  EXPECT_FALSE(preview.Exists(InstallerKey(L"Network")));
  EXPECT_TRUE(preview.Has(kImageServiceNotRunningLine));
}

TEST(SafeMode, WithoutTheRegistrationTheUninstallsFailAndSaySo) {
  SafeModeRun f(BootMode::SafeMode);
  // Denying write access to the parent key keeps the MSIServer key from being created below it,
  // which gives error 5. The run still goes on to the uninstalls, and these then fail with 1652.
  f.sample.machine.registry.Find(RegRoot::LocalMachine, std::wstring(kSafeBootKey) + L"\\Minimal")->deniedAccess =
      kKeyWrite;
  f.Run();
  // Searching backwards from position 0 matches only at the start of the line, so the text after
  // the error code is left open.
  EXPECT_TRUE(std::any_of(f.lines.begin(), f.lines.end(), [](const std::wstring& l) {
    return l.rfind(L"Windows Installer could not be allowed to start in Safe Mode (error 5)", 0) == 0;
  }));
  // An action without an error compares unequal to 1652, so it cannot match by accident.
  EXPECT_TRUE(std::any_of(f.run.Actions.begin(), f.run.Actions.end(),
                          [](const ActionRecord& a) { return a.kind == ActionKind::Product && a.error == 1652u; }));
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
  // The failed attempt must not leave a mark either, or a later start would find something to
  // repair.
  EXPECT_FALSE(f.Exists(kCleanerKey));
}

TEST(SafeMode, TheNextStartRemovesTheRegistrationAKilledRunLeftAndKeepsTheServiceMark) {
  // The PC now runs in plain Safe Mode while the mark names Network. The repair has to follow the
  // mark and not the current boot, or it would miss the key.
  SafeModeRun f(BootMode::SafeMode);
  auto& registry = f.sample.machine.registry;
  registry.AddKey(RegRoot::LocalMachine, InstallerKey(L"Network")).SetString(L"", L"Service");
  registry.AddKey(RegRoot::LocalMachine, kCleanerKey).SetString(kInstallerSafeBootMark, L"Network");
  registry.AddKey(RegRoot::LocalMachine, kCleanerKey).SetString(kImageServiceMark, L"stisvc");
  RunState run;
  run.BackupAsked = BackupChoice::NotAsked;
  StatusChannel channel;
  channel.InitStatusChannel();
  Platform os = f.sample.machine.platform();
  CleanupContext ctx{os, run, channel};
  RepairInterruptedRun(ctx, true);
  const auto lines = StatusLines(channel.StatusText());
  EXPECT_FALSE(f.Exists(InstallerKey(L"Network")));
  // The cleaner's key has to outlive the installer mark because the service mark is still in it:
  // the service cannot be started in this boot, so that repair is left open.
  EXPECT_TRUE(f.Exists(kCleanerKey));
  // The simulated registry stores value names in upper case, so the lookup has to convert them
  // first.
  EXPECT_EQ(registry.Find(RegRoot::LocalMachine, kCleanerKey)->values.count(ToUpperAscii(kInstallerSafeBootMark)), 0u);
  EXPECT_EQ(registry.Find(RegRoot::LocalMachine, kCleanerKey)->values.count(ToUpperAscii(kImageServiceMark)), 1u);
  EXPECT_EQ(f.sample.machine.services.Find(L"stisvc")->startRequests, 0);
  EXPECT_EQ(run.ErrorCount, 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"An earlier run left Windows Installer allowed to start in Safe Mode; removing that..."),
            lines.end());

  // A mark naming anything but the two kinds touches nothing.
  registry.AddKey(RegRoot::LocalMachine, std::wstring(kSafeBootKey) + L"\\System\\MSIServer");
  // The first repair removed this mark, so it is set again with another value. A repair that put
  // any value into the path would now delete System\MSIServer.
  registry.AddKey(RegRoot::LocalMachine, kCleanerKey).SetString(kInstallerSafeBootMark, L"System");
  RepairInterruptedRun(ctx, true);
  EXPECT_TRUE(f.Exists(std::wstring(kSafeBootKey) + L"\\System\\MSIServer"));
}

}  // namespace kdc::test
