#include <gtest/gtest.h>

#include <thread>

#include "RunFixture.h"
#include "engine/run/Options.h"

namespace kdc::test {

const std::vector<std::wstring> kEmptyMachineRun = {
    L"Stopping the Tapwise 4.0 service...",
    L"Enumerating driver instances...",
    L"Getting Installed scanner list...",
    L"Starting cleanup...",
    L"Created restore point 1.",
    L"Getting AppData file list...",
    L"Getting ProgramData file list...",
    L"Getting registry list...",
    L"Getting Driver file list...",
    L"Getting Driver Profile list...",
    L"Getting Common file list...",
    L"Getting Tapwise file list...",
    L"Stopping the WIA service...",
    L"Starting the WIA service...",
    L"Restore point 1 removed: the run changed nothing.",
    L"Checking what is left...",
    L"Nothing of the maker's is left.",
    L"Removed: nothing.",
    L"No driver files to clean up.",
};

TEST(Pipeline, EmptyMachineWalksEveryStageInOrder) {
  RunFixture f;
  auto& monitor = f.machine.services.Add(L"TapwiseMonitor", L"Tapwise 4.0 Monitor", kServiceRunning);
  // A German Windows: the image-acquisition service is found by its service name all the same.
  auto& wia = f.machine.services.Add(L"stisvc", L"Windows-Bilderfassung (WIA)", kServiceRunning);
  f.RunToEnd();

  EXPECT_EQ(f.Lines(), kEmptyMachineRun);
  EXPECT_TRUE(f.run.RunStarted);
  EXPECT_TRUE(f.run.WindowsIs64Bit);
  EXPECT_TRUE(f.dialog.finished);
  EXPECT_EQ(f.dialog.proceedText, L"Close");
  EXPECT_EQ(monitor.status.currentState, kServiceStopped);
  EXPECT_EQ(wia.stopRequests, 1);   // stopped for the file work ...
  EXPECT_EQ(wia.startRequests, 1);  // ... and started again
  EXPECT_EQ(wia.status.currentState, kServiceRunning);
  EXPECT_EQ(f.dialog.posted.back(), WM_STATUS_LINES);  // the finish handler's own wake-up
}

TEST(Pipeline, LastLinesAppearOnlyWithTheCompletionMessage) {
  // A window that handles each wake-up as soon as it is posted, and keeps the completion for later.
  struct EagerWindow : IWindow {
    StatusChannel* channel;
    bool finishedPosted = false;
    bool Post(std::uint32_t message) override {
      if (message == WM_STATUS_LINES) channel->TakePendingLines();
      if (message == WM_RUN_FINISHED) finishedPosted = true;
      return true;
    }
  } window;
  RunFixture f;
  window.channel = &f.channel;
  CleanupContext c = f.ctx();
  OnProceed(c, &window, f.dialog, [](std::function<void()> body) {
    body();
    return true;
  });
  ASSERT_TRUE(window.finishedPosted);
  EXPECT_EQ(f.Lines().back(), L"Stopping the WIA service...");
  window.Post(WM_STATUS_LINES);  // what the completion handler posts
  EXPECT_EQ(f.Lines().back(), L"No driver files to clean up.");
}

TEST(Pipeline, SecondPressEndsTheDialogAndStartsNothing) {
  RunFixture f;
  f.RunToEnd();
  auto before = f.channel.StatusText();
  int starts = 0;
  CleanupContext c = f.ctx();
  OnProceed(c, &f.dialog, f.dialog, [&](std::function<void()>) { return ++starts, true; });
  EXPECT_EQ(f.dialog.endedWithOk, 1);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(f.channel.StatusText(), before);
}

// Without its thread the run does none of its work, but the window is not left on "Wait..." and
// what the first half changed is put back.
TEST(Pipeline, WorkerThatCannotStartStillEndsTheRun) {
  RunFixture f;
  auto& wia = f.machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
  CleanupContext c = f.ctx();
  f.channel.SetWindow(nullptr);  // as the dialog's channel is until Proceed gives it the window
  OnProceed(c, &f.dialog, f.dialog, [](std::function<void()>) { return false; });
  f.dialog.Pump(f.channel);
  const std::vector<std::wstring> expected = {
      L"Stopping the Tapwise 4.0 service...",
      L"Enumerating driver instances...",
      L"Getting Installed scanner list...",
      L"Starting cleanup...",
      L"The run could not start its worker thread; nothing more is done.",
      L"Stopped after an unexpected error: not done: devices, uninstalls, driver packages, files and folders, "
      L"registry keys.",
      L"Starting the WIA service...",
      L"Removed: nothing.",
      L"Driver File Cleaner was stopped before the end of its run.",
  };
  EXPECT_EQ(f.Lines(), expected);
  EXPECT_EQ(f.dialog.proceedText, L"Close");
  EXPECT_EQ(wia.stopRequests, 0);
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
}

TEST(Pipeline, MissingSystemFolderSkipsToTheRegistryStage) {
  RunFixture f;
  auto& wia = f.machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceStopped);
  f.machine.folders.systemFolder.clear();
  f.RunToEnd();
  std::vector<std::wstring> expected(kEmptyMachineRun.begin(), kEmptyMachineRun.begin() + 5);
  expected.insert(expected.end(),
                  {L"Could not get \"System32\" directory.\n", L"Starting the WIA service...",
                   L"Restore point 1 removed: the run changed nothing.", L"Checking what is left...",
                   L"Nothing of the maker's is left.", L"Removed: nothing.", L"No driver files to clean up."});
  EXPECT_EQ(f.Lines(), expected);
  EXPECT_EQ(wia.stopRequests, 0);
  EXPECT_EQ(wia.startRequests, 1);  // the start is asked for though nothing was stopped
}

TEST(Pipeline, ApplicationDataStagesNeedTheirFolders) {
  RunFixture f(false);
  f.machine.folders.shell[ShellFolder::LocalAppData].clear();
  f.RunToEnd();
  auto lines = f.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Getting AppData file list..."), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Getting ProgramData file list..."), 1);
  EXPECT_FALSE(f.run.WindowsIs64Bit);
}

TEST(Pipeline, LongRunFitsTheWindowsMessageQuotaAndAlwaysFinishes) {
  RunFixture f;
  auto job = std::make_unique<CleanupJob>();
  job->Window = &f.dialog;
  // 15 000 read-only files: two lines each, 30 000 in all.
  for (int i = 0; i < 15000; ++i) {
    const std::wstring path = L"C:\\Kept\\f" + std::to_wstring(i) + L".txt";
    f.machine.files.AddFile(path, {}, kFileAttributeReadOnly);
    job->FileList.Add(path);
  }
  // The window's thread is busy and its queue is one message short of the quota.
  for (int i = 0; i < 9999; ++i) f.dialog.Post(kWmUser + 99);
  CleanupContext c = f.ctx();
  std::thread worker([&c, &job] { CleanupWorker(c, std::move(job)); });
  while (f.dialog.refused == 0) std::this_thread::yield();  // the finish finds the queue full ...
  while (!f.dialog.finished) f.dialog.Pump(f.channel);      // ... and gets in once it drains
  worker.join();
  f.dialog.Pump(f.channel);

  const auto lines = f.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::wstring& l) { return l.ends_with(L" failed!"); }),
            15000);
  // The worker's own stage lines, the check's line for each file left behind, and the summary's
  // line for the failures.
  EXPECT_EQ(lines.size(), 30000u + 15000u + kEmptyMachineRun.size() - 5 + 1);
  EXPECT_EQ(lines[lines.size() - 2], L"Could not remove: 15000 files (see above).");
  EXPECT_EQ(lines.back(), L"Driver File completed with errors!");
  EXPECT_EQ(std::count(f.dialog.posted.begin(), f.dialog.posted.end(), WM_STATUS_LINES), 2);
}

TEST(Pipeline, ClosingLineFromTheCounters) {
  const std::wstring previewDone = L"Preview complete: nothing was changed.";
  const std::wstring previewFails = previewDone + L" Some removals may fail.";
  struct Case {
    int done, errors;
    std::wstring line, previewLine;
  } cases[] = {
      {0, 0, L"No driver files to clean up.", L"No driver files to clean up."},
      {0, 5, L"Driver File completed with errors!", previewFails},  // tried, and all of it failed
      {3, 0, L"Driver File Cleaner completed successfully.", previewDone},
      {3, 1, L"Driver File completed with errors!", previewFails},
  };
  for (const auto& c : cases) {
    RunState run;
    run.DoneCount = c.done;
    run.ErrorCount = c.errors;
    EXPECT_EQ(ClosingLine(run), c.line) << c.done << "/" << c.errors;
    run.Preview = true;
    EXPECT_EQ(ClosingLine(run), c.previewLine) << c.done << "/" << c.errors;
  }
}

// The only thing to clean up is a file another program holds open: the run tried and failed, and
// says so (also in its exit code) instead of reporting a clean machine.
TEST(Pipeline, ARunWhoseEveryActionFailedEndsWithErrors) {
  RunFixture f;
  const std::wstring file = L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\scan.ini";
  f.machine.files.AddFile(file);
  f.machine.files.SetInUse(file);
  f.RunToEnd();
  auto lines = f.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Deleting " + file + L" failed!"), 1);
  EXPECT_EQ(f.run.DoneCount, 0);
  EXPECT_EQ(lines.back(), L"Driver File completed with errors!");
  EXPECT_EQ(RunExitCode(f.run), 2);
  EXPECT_TRUE(f.machine.files.Exists(file));
}

}  // namespace kdc::test
