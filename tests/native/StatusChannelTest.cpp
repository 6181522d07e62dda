#include <gtest/gtest.h>

#include <thread>

#include "FakeDialog.h"

namespace kdc::test {

TEST(StatusChannel, BurstFromAnotherThreadArrivesCompleteAndInOrder) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) channel.PostStatusLine(&dialog, L"line " + std::to_wstring(i));
  });
  // Take lines while the burst is still being posted, as the window's thread does.
  for (int i = 0; i < 50; ++i) dialog.Pump(channel);
  worker.join();
  dialog.Pump(channel);

  auto lines = StatusLines(channel.StatusText());
  ASSERT_EQ(lines.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(lines[i], L"line " + std::to_wstring(i));
  EXPECT_EQ(dialog.posted.size(), 2000u);  // one message per posted line
}

TEST(StatusChannel, EmptyLinesAndOwnLineEnds) {
  StatusChannel channel;
  channel.InitStatusChannel();
  int shown = 0;
  channel.SetShowHandler([&] { ++shown; });
  channel.ShowStatusLine(L"");  // ignored
  channel.ShowStatusLine(L"shown");
  FakeDialog dialog;
  channel.PostStatusLine(&dialog, L"");  // an empty posted line still makes a line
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
  channel.PostStatusLine(&dialog, L"posted");
  dialog.Pump(channel);
  channel.QueueStatusLine(L"last");
  dialog.Pump(channel);
  EXPECT_EQ(channel.StatusText(), L"posted\r\n");
  dialog.Post(WM_RUN_FINISHED);
  dialog.Pump(channel);
  EXPECT_EQ(channel.StatusText(), L"posted\r\nlast\r\n");
}

}  // namespace kdc::test
