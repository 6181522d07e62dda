#include "engine/run/StatusChannel.h"

#include "engine/formats/ShownText.h"

namespace kdc {
namespace {

// A line as it is shown: names in it may hold characters that would break or reorder it. A closing
// line feed is the line's own (a few of the program's own lines carry one before the channel's
// "\r\n") and stays; it cannot carry text onto another line.
std::wstring OneLine(const std::wstring& line) {
  if (!line.empty() && line.back() == L'\n')
    return ShownText(std::wstring_view(line).substr(0, line.size() - 1)) + L'\n';
  return ShownText(line);
}

}  // namespace

void StatusChannel::InitStatusChannel() {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.clear();
  progress_.reset();
  wakeUpPosted_ = progressWakeUpPosted_ = false;
  text_.clear();
  window_ = nullptr;
}

bool StatusChannel::NeedsWakeUp(IWindow* window, bool& outstanding) {
  if (!window || outstanding) return false;
  return outstanding = true;
}

void StatusChannel::WakeUp(IWindow* window, std::uint32_t message, bool& outstanding) {
  if (window->Post(message)) return;
  // What was posted stays pending; the next one tries to wake the window again.
  std::lock_guard<std::mutex> guard(lock_);
  outstanding = false;
}

void StatusChannel::PostStatusLine(const std::wstring& line) {
  IWindow* const window = window_;
  std::wstring shown = OneLine(line);
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back(std::move(shown));
    wake = NeedsWakeUp(window, wakeUpPosted_);
  }
  if (wake) WakeUp(window, WM_STATUS_LINES, wakeUpPosted_);
}

void StatusChannel::PostProgress(const ProgressReport& progress) {
  IWindow* const window = window_;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    progress_ = progress;
    progress_->stage = OneLine(progress.stage);  // it names products as the lines do
    wake = NeedsWakeUp(window, progressWakeUpPosted_);
  }
  if (wake) WakeUp(window, WM_RUN_PROGRESS, progressWakeUpPosted_);
}

std::optional<ProgressReport> StatusChannel::TakeProgress() {
  std::lock_guard<std::mutex> guard(lock_);
  progressWakeUpPosted_ = false;
  std::optional<ProgressReport> taken;
  taken.swap(progress_);
  return taken;
}

void StatusChannel::QueueStatusLine(const std::wstring& line) {
  std::wstring shown = OneLine(line);
  std::lock_guard<std::mutex> guard(lock_);
  pending_.push_back(std::move(shown));
}

void StatusChannel::ShowStatusLine(const std::wstring& line) {
  if (line.empty()) return;
  const std::wstring added = OneLine(line) + L"\r\n";
  text_ += added;
  if (record_) record_(added);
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
  std::wstring added;
  for (const auto& line : taken) {
    added += line;
    added += L"\r\n";
  }
  text_ += added;
  if (record_) record_(added);
  return true;
}

}  // namespace kdc
