#pragma once
// The real machine with a run's counters and channel, for the Windows tests of file removal.
#include <string>

#include "engine/CleanupContext.h"
#include "platform/win32/Win32Machine.h"

namespace kdc::test {

// A window that only collects what the run posts; lines are read from the channel afterwards.
struct CollectingWindow : IWindow {
  bool Post(std::uint32_t) override { return true; }
};

// The real machine with a run's counters and channel.
struct Win32Run {
  Win32Run() { channel.InitStatusChannel(); }
  std::wstring Text() {
    channel.TakePendingLines();
    return channel.StatusText();
  }
  win32::Win32Machine machine;
  Platform os = machine.platform();
  RunState run;
  StatusChannel channel;
  CleanupContext ctx{os, run, channel};
  CollectingWindow window;
};

}  // namespace kdc::test
