#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "RunFixture.h"
#include "engine/stages/RegistryCleanup.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

// Everything a run can change on the simulated machine, in one comparable value, and everything
// it can ask of it: programs started, processes ended, each service's stop and start requests.
struct MachineState {
  std::vector<std::pair<std::wstring, std::uint32_t>> files;  // path and attributes
  std::vector<std::wstring> keys;
  std::map<std::wstring, std::tuple<std::uint32_t, int, int>> services;  // state, stops, starts
  std::vector<std::uint32_t> processes, terminated;
  std::vector<std::wstring> started, removedDevices, installerRuns, driverPackages;
  std::vector<std::int64_t> restorePoints;
  std::optional<std::uint32_t> restorePointFrequency;
  bool operator==(const MachineState&) const = default;
};

MachineState StateOf(sim::SimMachine& m, sim::SimInstaller& installer) {
  MachineState s;
  for (const auto& path : m.files.AllPaths()) s.files.push_back({path, m.files.AttributesOf(path)});
  for (RegRoot root : {RegRoot::ClassesRoot, RegRoot::CurrentUser, RegRoot::LocalMachine, RegRoot::Users})
    for (const auto& key : m.registry.AllPaths(root)) s.keys.push_back(RegistryRootName(root) + key);
  for (auto& [name, service] : m.services.services)
    s.services[name] = {service.status.currentState, service.stopRequests, service.startRequests};
  s.driverPackages = m.driverStore.PublishedNames();
  for (const auto& p : m.processes.running) s.processes.push_back(p.processId);
  s.terminated = m.processes.terminated;
  for (const auto& start : m.processes.started) s.started.push_back(start.applicationName + L"|" + start.commandLine);
  s.removedDevices = m.devices.removed;
  s.installerRuns = installer.commandLines;
  m.systemRestore.ListRestorePoints(s.restorePoints);
  s.restorePointFrequency = m.systemRestore.frequency;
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

// The lines that name one action on one target, worded as the real run words them: the preview's
// "Would ..." lines become the real run's lines, and its failures the real run's failures.
std::vector<std::wstring> Actions(const std::vector<std::wstring>& lines) {
  struct Wording {
    std::wstring preview, real, realEnd;
  };
  const Wording wordings[] = {
      {L"Would delete registry key: ", L"Deleting registry key: ", L""},
      {L"Would fail to uninstall ", L"Uninstalling ", L" failed!"},
      {L"Would uninstall ", L"Uninstalling ", L"..."},
      {L"Would remove driver: ", L"Removing driver: ", L""},
      {L"Would fail to delete ", L"Deleting ", L" failed!"},
      {L"Would remove driver package: ", L"Removed driver package: ", L""},
      {L"Would delete ", L"Deleting ", L"..."},
  };
  auto endsWith = [](const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  const std::wstring restart = L" when Windows restarts.";
  std::vector<std::wstring> actions;
  for (const auto& line : lines) {
    if (endsWith(line, restart)) {  // left for the restart: "Would delete P when ..." / "P will be deleted when ..."
      const bool preview = line.rfind(L"Would delete ", 0) == 0;
      actions.push_back(preview ? line.substr(13, line.size() - 13 - restart.size()) + L" will be deleted" + restart
                                : line);
      continue;
    }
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
  }
  return actions;
}

std::vector<std::wstring> Failures(const std::vector<std::wstring>& actions) {
  std::vector<std::wstring> failures;
  for (const auto& action : actions)
    if (action.find(L" failed!") != std::wstring::npos) failures.push_back(action);
  return failures;
}

// A preview foresees the real run, except what an uninstaller takes with it: the model folder
// still holds the product's driver file, which only the real uninstall removes.
const std::wstring kModelFolderFails = L"Deleting C:\\Program Files (x86)\\Kestrovan\\KF110 failed!";

std::vector<std::wstring> Without(std::vector<std::wstring> actions, const std::wstring& action) {
  actions.erase(std::remove(actions.begin(), actions.end(), action), actions.end());
  return actions;
}

}  // namespace

TEST(SampleRun, RemovesTheMakersSoftwareAndNothingElse) {
  sim::SampleMachine sample;
  RunState run;
  auto lines = RunOn(sample.machine, false, run);
  auto& m = sample.machine;
  for (const auto& path : sample.makerFiles)
    EXPECT_FALSE(m.files.Exists(path)) << std::string(path.begin(), path.end());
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
  EXPECT_EQ(Without(Actions(previewLines), kModelFolderFails), Actions(realLines));
  EXPECT_GT(Actions(realLines).size(), 30u);
  EXPECT_EQ(Failures(Actions(previewLines)), std::vector<std::wstring>{kModelFolderFails});
  EXPECT_EQ(previewLines.front(), L"Preview: nothing will be changed.");
  EXPECT_EQ(previewLines.back(), L"Preview complete: nothing was changed. Some removals may fail.");
  // No preview line reads like something being done.
  for (const auto& line : previewLines)
    for (const wchar_t* doing : {L"Deleting ", L"Uninstalling ", L"Removing ", L"Stopping ", L"Starting the"})
      EXPECT_NE(line.rfind(doing, 0), 0u) << std::string(line.begin(), line.end());
}

// What the real run cannot do, the preview foresees: a file someone holds open, a key that refuses
// deletion, a key that cannot be opened for writing. A denied system file that the run takes
// ownership of first goes in both.
TEST(PreviewRun, ForeseesDeniedKeysAndFilesInUse) {
  const std::wstring system = L"C:\\Windows\\system32";
  const std::wstring settings = L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ini";
  const std::wstring twainSource = L"C:\\Windows\\twain_32\\S1500\\S1500.ds";
  auto fault = [&](sim::SampleMachine& sample) {
    auto& m = sample.machine;
    m.files.SetInUse(settings);
    m.files.SetInUse(twainSource);
    // Its permissions refuse deletion; the privileged open of the take-over passes them.
    m.files.deniedDelete.insert(system + L"\\KF110.dll");
    m.registry.Find(RegRoot::Users, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Kestrovan\\Pagevault")->deleteDenied = true;
    m.registry.Find(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan")->deniedAccess = kKeyWrite & ~kKeyRead;
  };
  sim::SampleMachine previewed;
  fault(previewed);
  const MachineState before = StateOf(previewed.machine, previewed.installer);
  RunState previewRun;
  const auto previewActions = Actions(RunOn(previewed.machine, true, previewRun));
  EXPECT_EQ(StateOf(previewed.machine, previewed.installer), before);

  sim::SampleMachine cleaned;
  fault(cleaned);
  RunState realRun;
  const auto realActions = Actions(RunOn(cleaned.machine, false, realRun));
  EXPECT_EQ(Without(previewActions, kModelFolderFails), realActions);
  // In use in a user's folder: fails (nothing there is left for the restart); in use elsewhere: left
  // for the restart, and its folder after it.
  EXPECT_EQ(Failures(realActions),
            (std::vector<std::wstring>{L"Deleting " + settings + L" failed!",
                                       L"Deleting C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN failed!"}));
  for (const auto& later : {twainSource, std::wstring(L"C:\\Windows\\twain_32\\S1500")})
    EXPECT_EQ(std::count(realActions.begin(), realActions.end(), later + L" will be deleted when Windows restarts."),
              1);
  for (const auto& gone :
       {L"Deleting " + system + L"\\KF110.dll...",
        std::wstring(L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\CommonFiles")})
    EXPECT_EQ(std::count(previewActions.begin(), previewActions.end(), gone), 1)
        << std::string(gone.begin(), gone.end());
  for (const auto& actions : {previewActions, realActions})
    for (const auto& action : actions) {
      EXPECT_EQ(action.find(L"Pagevault"), std::wstring::npos);
      EXPECT_EQ(action.find(L"Wow6432Node"), std::wstring::npos);
    }
  EXPECT_FALSE(cleaned.machine.files.Exists(system + L"\\KF110.dll"));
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
