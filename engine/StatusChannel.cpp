#include "engine/StatusChannel.h"

namespace kdc {

void StatusChannel::InitStatusChannel() {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.clear();
  wakeUpPosted_ = false;
  text_.clear();
}

void StatusChannel::PostStatusLine(IWindow* window, const std::wstring& line) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back(line);
    if (window && !wakeUpPosted_) wake = wakeUpPosted_ = true;
  }
  if (!wake || window->Post(WM_STATUS_LINES)) return;
  // The line stays pending; the next line tries to wake the window again.
  std::lock_guard<std::mutex> guard(lock_);
  wakeUpPosted_ = false;
}

void StatusChannel::QueueStatusLine(const std::wstring& line) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.push_back(line);
}

void StatusChannel::ShowStatusLine(const std::wstring& line) {
  if (line.empty()) return;
  text_ += line;
  text_ += L"\r\n";
  if (show_) show_();
}

bool StatusChannel::TakePendingLines() {
  std::vector<std::wstring> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wakeUpPosted_ = false;
    if (pending_.empty()) return false;
    taken.swap(pending_);
  }
  // Only this thread touches text_, so appending after the lock is released keeps the order.
  for (const auto& line : taken) {
    text_ += line;
    text_ += L"\r\n";
  }
  return true;
}

}  // namespace kdc
