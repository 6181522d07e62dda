#include "ui/StatusChannel.h"

namespace kdc {

void StatusChannel::InitStatusChannel() {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.clear();
  text_.clear();
}

void StatusChannel::PostStatusLine(IWindow* window, const std::wstring& line) {
  QueueStatusLine(line);
  if (window) window->Post(WM_STATUS_LINES);  // a failed post leaves the line pending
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
