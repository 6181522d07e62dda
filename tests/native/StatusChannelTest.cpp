#include <gtest/gtest.h>

#include <thread>

#include "RunFixture.h"

namespace kdc::test {

TEST(StatusChannel, BurstFromAnotherThreadArrivesCompleteAndInOrder) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) channel.PostStatusLine(L"line " + std::to_wstring(i));
  });
  // Take lines while the burst is still being posted, as the window's thread does.
  for (int i = 0; i < 50; ++i) dialog.Pump(channel);
  worker.join();
  dialog.Pump(channel);

  auto lines = StatusLines(channel.StatusText());
  ASSERT_EQ(lines.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(lines[i], L"line " + std::to_wstring(i));
  EXPECT_LE(dialog.posted.size(), 2000u);  // never more wake-ups than lines
}

TEST(StatusChannel, WindowIsWokenOnlyWhenNoWakeUpIsOutstanding) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  // 30 000 lines while the window's thread is busy: one wake-up, far below the queue's quota.
  for (int i = 0; i < 30000; ++i) channel.PostStatusLine(L"line " + std::to_wstring(i));
  EXPECT_EQ(dialog.posted, std::vector<std::uint32_t>{WM_STATUS_LINES});
  dialog.Pump(channel);
  EXPECT_EQ(StatusLines(channel.StatusText()).size(), 30000u);
  channel.PostStatusLine(L"after");  // handled, so the next line wakes it again
  EXPECT_EQ(dialog.posted.size(), 2u);

  // A refused wake-up is tried again with the next line instead of leaving the lines unseen.
  dialog.Pump(channel);
  dialog.queueQuota = 0;
  channel.PostStatusLine(L"refused");
  dialog.queueQuota = 10000;
  channel.PostStatusLine(L"retried");
  dialog.Pump(channel);
  auto lines = StatusLines(channel.StatusText());
  EXPECT_EQ(dialog.refused, 1);
  EXPECT_EQ(std::vector<std::wstring>(lines.end() - 3, lines.end()),
            (std::vector<std::wstring>{L"after", L"refused", L"retried"}));
}

TEST(StatusChannel, EmptyLinesAndOwnLineEnds) {
  StatusChannel channel;
  channel.InitStatusChannel();
  int shown = 0;
  channel.SetShowHandler([&] { ++shown; });
  channel.ShowStatusLine(L"");  // ignored
  channel.ShowStatusLine(L"shown");
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  channel.PostStatusLine(L"");  // an empty posted line still makes a line
  channel.QueueStatusLine(L"Could not get \"System32\" directory.\n");
  EXPECT_FALSE(channel.StatusText().find(L"System32") != std::wstring::npos);  // queued only
  dialog.Pump(channel);
  EXPECT_EQ(channel.StatusText(), L"shown\r\n\r\nCould not get \"System32\" directory.\n\r\n");
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(channel.TakePendingLines());
}

TEST(StatusChannel, QueuedLinesWaitForRunFinished) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  channel.PostStatusLine(L"posted");
  dialog.Pump(channel);
  channel.QueueStatusLine(L"last");
  dialog.Pump(channel);
  EXPECT_EQ(channel.StatusText(), L"posted\r\n");
  dialog.Post(WM_RUN_FINISHED);
  dialog.Pump(channel);
  EXPECT_EQ(channel.StatusText(), L"posted\r\nlast\r\n");
}

// Progress reports have their own wake-up: one outstanding at a time, the latest report wins,
// and a report neither shows nor wakes for the queued lines.
TEST(StatusChannel, ProgressWakesTheWindowOnceAndKeepsOnlyTheLatestReport) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  channel.SetWindow(&dialog);
  channel.QueueStatusLine(L"queued");
  for (int i = 0; i <= 1000; ++i) channel.PostProgress({L"Removing files and folders...", i, false});
  EXPECT_EQ(dialog.posted, std::vector<std::uint32_t>{WM_RUN_PROGRESS});
  EXPECT_EQ(channel.TakeProgress(), (ProgressReport{L"Removing files and folders...", 1000, false}));
  EXPECT_EQ(channel.TakeProgress(), std::nullopt);
  EXPECT_EQ(channel.StatusText(), L"");
  channel.PostProgress({L"Done", 1000, false});  // taken, so the next report wakes again
  EXPECT_EQ(dialog.posted.size(), 2u);
  // Without a window the report waits for the window's thread.
  channel.SetWindow(nullptr);
  channel.PostProgress({L"Finding", 0, false});
  EXPECT_EQ(dialog.posted.size(), 2u);
  EXPECT_EQ(channel.TakeProgress(), (ProgressReport{L"Finding", 0, false}));
}

}  // namespace kdc::test
