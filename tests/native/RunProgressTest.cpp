#include <gtest/gtest.h>

#include <set>

#include "RunFixture.h"
#include "engine/pipeline/WindowlessRun.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

// A window that takes the lines and the latest progress whenever it is woken, as the dialog does.
struct WatchingWindow : IWindow, IRunControls {
  // The reports of the steps before the worker are taken with the lines shown on this thread.
  explicit WatchingWindow(StatusChannel& channel) : channel(channel) {
    channel.SetShowHandler([this] { Take(); });
  }
  ~WatchingWindow() { channel.SetShowHandler(nullptr); }
  bool Post(std::uint32_t message) override {
    if (message == WM_RUN_FINISHED) finished = true;
    if (message == WM_STATUS_LINES) channel.TakePendingLines();
    if (message == WM_RUN_PROGRESS) Take();
    return true;
  }
  void Take() {
    if (auto report = channel.TakeProgress()) seen.push_back(*report);
  }
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
  StatusChannel& channel;
  std::vector<ProgressReport> seen;
  bool finished = false;
};

TEST(RunProgress, MovesForwardStageByStageWithAMarqueeOnlyWhileAnUninstallerWorks) {
  sim::SampleMachine sample;
  Platform os = sample.machine.platform();
  RunState run;
  StatusChannel channel;
  channel.InitStatusChannel();
  WatchingWindow window(channel);
  CleanupContext ctx{os, run, channel};
  OnProceed(ctx, &window, window, [](std::function<void()> body) { return body(), true; });
  ASSERT_TRUE(window.finished);
  const auto& seen = window.seen;
  ASSERT_GE(seen.size(), 10u);

  EXPECT_EQ(seen.front(), (ProgressReport{L"Finding the maker's software...", 0, false}));
  EXPECT_EQ(seen.back(), (ProgressReport{L"Driver File Cleaner completed successfully.", kProgressScale, false}));
  std::vector<std::wstring> marquees;
  std::set<int> filePositions;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(seen[i].permille, seen[i - 1].permille) << "backwards at " << Narrow(seen[i].stage);
    }
    if (seen[i].marquee) marquees.push_back(seen[i].stage);
    if (seen[i].stage == L"Removing files and folders...") filePositions.insert(seen[i].permille);
  }
  // The restore point and the two qualifying products, each while its uninstaller runs: nothing
  // else takes a time that cannot be known.
  EXPECT_EQ(marquees,
            (std::vector<std::wstring>{L"Creating a restore point...", L"Uninstalling Tapwise 4.0 (1 of 2)...",
                                       L"Uninstalling KF110 Scanner Driver (2 of 2)..."}));
  EXPECT_GT(filePositions.size(), 5u) << "the file pass moves the bar entry by entry";

  // Each uninstall weighs more than the whole registry pass: the bar moves by what takes time.
  auto positionOf = [&](const std::wstring& stage) {
    for (const auto& report : seen)
      if (report.stage == stage) return report.permille;
    return -1;
  };
  const int uninstallShare = positionOf(L"Uninstalling KF110 Scanner Driver (2 of 2)...") -
                             positionOf(L"Uninstalling Tapwise 4.0 (1 of 2)...");
  EXPECT_GT(uninstallShare, positionOf(L"Starting the WIA service...") - positionOf(L"Removing registry keys..."));
}

TEST(RunProgress, APreviewSaysWhatItChecks) {
  RunFixture f;
  CleanupContext c = f.ctx();
  f.run.Preview = true;
  WatchingWindow window(f.channel);
  OnProceed(c, &window, window, [](std::function<void()> body) { return body(), true; });
  std::set<std::wstring> stages;
  for (const auto& report : window.seen) stages.insert(report.stage);
  EXPECT_TRUE(stages.count(L"Checking files and folders..."));
  EXPECT_FALSE(stages.count(L"Removing files and folders..."));
  EXPECT_EQ(window.seen.back().permille, kProgressScale);
}

// A quiet run's console output is read by programs: the progress never reaches it.
TEST(RunProgress, AQuietRunWritesOnlyTheStatusLines) {
  sim::SampleMachine sample;
  Platform os = sample.machine.platform();
  RunState run;
  StatusChannel channel;
  CleanupContext ctx{os, run, channel};
  std::wstring seen;
  ASSERT_TRUE(RunWithoutWindow(ctx, [&](const std::wstring& text) { seen += text; }));
  EXPECT_EQ(seen, channel.StatusText());
  EXPECT_EQ(seen.find(L"Finding the maker's software"), std::wstring::npos);
  EXPECT_EQ(seen.find(L"Removing files and folders..."), std::wstring::npos);
}

}  // namespace
}  // namespace kdc::test
