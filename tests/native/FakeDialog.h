#pragma once
// Stands in for the cleaner dialog in native tests: records what the run does to its window and
// handles the channel's messages the way the dialog does.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pipeline/Pipeline.h"

namespace kdc::test {

class FakeDialog : public IWindow, public IRunControls {
 public:
  // Like PostMessageW, refused while the window's queue holds its quota of posted messages.
  bool Post(std::uint32_t message) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.size() >= queueQuota) {
      ++refused;
      return false;
    }
    queue_.push_back(message);
    posted.push_back(message);
    return true;
  }
  void ShowRunStarted() override { proceedText = L"Wait..."; }
  void EndDialogOk() override { ++endedWithOk; }

  // Handles every queued message as the dialog's thread would.
  void Pump(StatusChannel& channel) {
    for (;;) {
      std::uint32_t message;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.empty()) return;
        message = queue_.front();
        queue_.pop_front();
      }
      if (message == WM_STATUS_LINES) channel.TakePendingLines();
      if (message == WM_RUN_PROGRESS) channel.TakeProgress();
      if (message == WM_RUN_FINISHED) {
        finished = true;
        proceedText = L"Close";
        Post(WM_STATUS_LINES);
      }
    }
  }

  std::vector<std::uint32_t> posted;
  std::size_t queueQuota = 10000;
  std::atomic<int> refused = 0;
  std::wstring proceedText = L"Proceed";
  int endedWithOk = 0;
  bool finished = false;

 private:
  std::mutex lock_;
  std::deque<std::uint32_t> queue_;
};

}  // namespace kdc::test
