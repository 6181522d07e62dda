#include <gtest/gtest.h>

#include <map>

#include "FakeDialog.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

// Everything a run can change on the simulated machine, in one comparable value.
struct MachineState {
  std::vector<std::wstring> files, machineKeys, userKeys;
  std::map<std::wstring, std::uint32_t> services;
  std::vector<std::uint32_t> processes;
  std::vector<std::wstring> removedDevices;
  std::size_t installerRuns;
  std::vector<std::wstring> driverPackages;
  bool operator==(const MachineState&) const = default;
};

MachineState StateOf(sim::SimMachine& m, sim::SimInstaller& installer) {
  MachineState s{m.files.AllPaths(), m.registry.AllPaths(RegRoot::LocalMachine), m.registry.AllPaths(RegRoot::Users),
                 {}, {}, m.devices.removed, installer.commandLines.size(), m.driverStore.PublishedNames()};
  for (auto& [name, service] : m.services.services) s.services[name] = service.status.currentState;
  for (const auto& p : m.processes.running) s.processes.push_back(p.processId);
  return s;
}

std::vector<std::wstring> RunOn(sim::SimMachine& machine, bool preview, RunState& run) {
  Platform real = machine.platform();
  PreviewPlatform whatIf(real);
  Platform os = preview ? whatIf.platform() : real;
  run.Preview = preview;
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  FakeDialog dialog;
  OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
  dialog.Pump(channel);
  return StatusLines(channel.StatusText());
}

// The lines that name one action on one target, worded as the real run words them; the real run's
// failure lines and the preview's "would fail" lines are left out, since a preview cannot know
// what an uninstaller would have removed first.
std::vector<std::wstring> Actions(const std::vector<std::wstring>& lines) {
  struct Wording {
    std::wstring preview, real, realEnd;
  };
  const Wording wordings[] = {
      {L"Would delete registry key: ", L"Deleting registry key: ", L""},
      {L"Would uninstall ", L"Uninstalling ", L"..."},
      {L"Would remove driver: ", L"Removing driver: ", L""},
      {L"Would remove driver package: ", L"Removed driver package: ", L""},
      {L"Would delete ", L"Deleting ", L"..."},
  };
  auto endsWith = [](const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  std::vector<std::wstring> actions;
  for (const auto& line : lines)
    for (const auto& w : wordings) {
      if (line.rfind(w.preview, 0) == 0) {
        actions.push_back(w.real + line.substr(w.preview.size()) + w.realEnd);
        break;
      }
      if (line.rfind(w.real, 0) == 0 && endsWith(line, w.realEnd)) {
        actions.push_back(line);
        break;
      }
    }
  return actions;
}

}  // namespace

TEST(SampleRun, RemovesTheMakersSoftwareAndNothingElse) {
  sim::SampleMachine sample;
  RunState run;
  auto lines = RunOn(sample.machine, false, run);
  auto& m = sample.machine;
  for (const auto& path : sample.makerFiles) EXPECT_FALSE(m.files.Exists(path)) << std::string(path.begin(), path.end());
  for (const auto& path : sample.otherFiles) EXPECT_TRUE(m.files.Exists(path)) << std::string(path.begin(), path.end());
  for (const auto& key : sample.makerKeys) {
    const bool users = key.rfind(L"HKU\\", 0) == 0;
    EXPECT_FALSE(m.registry.Exists(users ? RegRoot::Users : RegRoot::LocalMachine, key.substr(users ? 4 : 5)))
        << std::string(key.begin(), key.end());
  }
  for (const auto& key : sample.otherKeys) {
    const bool users = key.rfind(L"HKU\\", 0) == 0;
    EXPECT_TRUE(m.registry.Exists(users ? RegRoot::Users : RegRoot::LocalMachine, key.substr(users ? 4 : 5)))
        << std::string(key.begin(), key.end());
  }
  EXPECT_EQ(m.devices.removed.size(), 2u);
  EXPECT_EQ(sample.installer.removed.size(), 2u);
  EXPECT_EQ(m.processes.running.size(), 1u);  // the monitor ended, explorer left alone
  EXPECT_EQ(m.services.Find(L"TapwiseMonitor")->status.currentState, kServiceStopped);
  EXPECT_EQ(m.services.Find(L"stisvc")->status.currentState, kServiceRunning);
  EXPECT_EQ(run.ErrorCount, 0);
  EXPECT_EQ(lines.back(), L"Driver File Cleaner completed successfully.");
}

TEST(PreviewRun, ChangesNothingAndListsWhatTheRealRunDoes) {
  sim::SampleMachine previewed;
  const MachineState before = StateOf(previewed.machine, previewed.installer);
  RunState previewRun;
  auto previewLines = RunOn(previewed.machine, true, previewRun);
  EXPECT_EQ(StateOf(previewed.machine, previewed.installer), before);

  sim::SampleMachine cleaned;
  RunState realRun;
  auto realLines = RunOn(cleaned.machine, false, realRun);
  EXPECT_EQ(Actions(previewLines), Actions(realLines));
  EXPECT_GT(Actions(realLines).size(), 30u);
  EXPECT_EQ(previewLines.front(), L"Preview: nothing will be changed.");
  EXPECT_EQ(previewLines.back().rfind(L"Preview complete: nothing was changed.", 0), 0u);
  // Only the model folder is foreseen to fail: its driver file goes with the product's uninstall,
  // which a preview does not run. The button manager's folder, written with a closing backslash,
  // is foreseen empty once its content is gone.
  std::vector<std::wstring> failures;
  for (const auto& line : previewLines)
    if (line.find(L"would fail!") != std::wstring::npos) failures.push_back(line);
  EXPECT_EQ(failures, std::vector<std::wstring>{L"Deleting C:\\Program Files (x86)\\Kestrovan\\KF110 would fail!"});
}

TEST(PreviewRun, NumberPatternsAreListedAsTheFilesThatExist) {
  sim::SampleMachine sample;
  RunState run;
  auto lines = RunOn(sample.machine, true, run);
  std::vector<std::wstring> numbered;
  for (const auto& line : lines)
    if (line.find(L"KF110Tw_") != std::wstring::npos) numbered.push_back(line.substr(line.rfind(L'\\') + 1));
  EXPECT_EQ(numbered, (std::vector<std::wstring>{L"KF110Tw_0003_1.exe", L"KF110Tw_0012_0.exe"}));
}

}  // namespace kdc::test
