#pragma once
// Carries status lines from any thread to the window's status text. One lock guards the pending
// list; the status text itself is only touched on the window's thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kdc {

// The two messages a run posts to whatever shows it, both parameters 0. In a dialog these numbers
// are also DM_SETDEFID and DM_REPOSITION, which the dialog manager only acts on when someone sends
// them; nothing in this program does, and the dialog's own procedure takes both messages first.
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t WM_RUN_FINISHED = kWmUser + 1;
inline constexpr std::uint32_t WM_STATUS_LINES = kWmUser + 2;

// Whatever shows the run: the dialog's window, a console host, a test. Post never blocks.
class IWindow {
 public:
  virtual ~IWindow() = default;
  virtual bool Post(std::uint32_t message) = 0;  // PostMessageW(hwnd, message, 0, 0)
};

// Every line is shown as one line (ShownText): the characters that would break or reorder it are
// written escaped, in the pane, the saved log and the console alike.
class StatusChannel {
 public:
  void InitStatusChannel();
  // Worker side. A window's queue takes at most 10 000 posted messages, so the window is woken
  // only when no wake-up is outstanding; one taking of the pending lines answers for all of them.
  void PostStatusLine(IWindow* window, const std::wstring& line);
  void QueueStatusLine(const std::wstring& line);
  // Window's thread only.
  void ShowStatusLine(const std::wstring& line);
  bool TakePendingLines();
  const std::wstring& StatusText() const { return text_; }
  // Called after the status text grew on the window's thread (the pane update).
  void SetShowHandler(std::function<void()> handler) { show_ = std::move(handler); }

 private:
  std::mutex lock_;
  std::vector<std::wstring> pending_;
  bool wakeUpPosted_ = false;  // a WM_STATUS_LINES is on its way and has not been handled
  std::wstring text_;
  std::function<void()> show_;
};

}  // namespace kdc
