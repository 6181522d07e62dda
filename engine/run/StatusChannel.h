#pragma once
// Carries status lines from any thread to the window's status text. One lock guards the pending
// list; the status text itself is only touched on the window's thread.
// Tests: native/StatusChannelTest.cpp, native/RunProgressTest.cpp, native/CrashRun.cpp,
//  native/RunEventsTest.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kdc {

// The two messages a run posts to whatever shows it, both parameters 0. In a dialog these numbers
// are also DM_SETDEFID and DM_REPOSITION, which the dialog manager only acts on when someone sends
// them; nothing in this program does, and the dialog's own procedure takes both messages first.
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t WM_RUN_FINISHED = kWmUser + 1;
inline constexpr std::uint32_t WM_STATUS_LINES = kWmUser + 2;
// The run's progress may have moved. Its own message, so that lines only queued are still shown
// when the window takes lines, not before.
inline constexpr std::uint32_t WM_RUN_PROGRESS = kWmUser + 3;

// Whatever shows the run: the dialog's window, a console host, a test. Post never blocks.
class IWindow {
 public:
  virtual ~IWindow() = default;
  virtual bool Post(std::uint32_t message) = 0;  // PostMessageW(hwnd, message, 0, 0)
};

// Where a run stands, for whatever shows it: the stage in words and how much of the whole run is
// done, in thousandths. While a stage cannot know its length (an uninstaller at work) it is a
// marquee, and permille holds where that stage began.
struct ProgressReport {
  std::wstring stage;
  int permille = 0;
  bool marquee = false;
  bool operator==(const ProgressReport&) const = default;
};
inline constexpr int kProgressScale = 1000;

// Every line is shown as one line (ShownText): the characters that would break or reorder it are
// written escaped, in the pane, the saved log and the console alike.
class StatusChannel {
 public:
  void InitStatusChannel();
  // The window that posts wake, given once before the worker starts; until then (and with none)
  // posted lines and reports wait for the window's thread to take them.
  void SetWindow(IWindow* window) { window_ = window; }
  // Worker side. A window's queue takes at most 10 000 posted messages, so the window is woken
  // only when no wake-up is outstanding; one taking of the pending lines answers for all of them.
  void PostStatusLine(const std::wstring& line);
  void QueueStatusLine(const std::wstring& line);
  // Worker side: where the run stands now; only the latest report waits to be taken. The window
  // is woken (WM_RUN_PROGRESS) only when no such wake-up is outstanding; with no window, the
  // report waits for the window's thread to take it with its next lines.
  void PostProgress(const ProgressReport& progress);
  // Window's thread only.
  void ShowStatusLine(const std::wstring& line);
  bool TakePendingLines();
  // The latest report, when one came since the last taking.
  std::optional<ProgressReport> TakeProgress();
  const std::wstring& StatusText() const { return text_; }
  // Called after the status text grew on the window's thread (the pane update).
  void SetShowHandler(std::function<void()> handler) { show_ = std::move(handler); }
  // Called on the window's thread with each piece the status text grows by, before the show
  // handler: the kept log.
  void SetRecorder(std::function<void(const std::wstring& added)> recorder) { record_ = std::move(recorder); }

 private:
  // With the lock held: whether to post a wake-up, which is then outstanding.
  static bool NeedsWakeUp(IWindow* window, bool& outstanding);
  void WakeUp(IWindow* window, std::uint32_t message, bool& outstanding);

  std::atomic<IWindow*> window_ = nullptr;
  std::mutex lock_;
  std::vector<std::wstring> pending_;
  std::optional<ProgressReport> progress_;
  bool wakeUpPosted_ = false;          // a WM_STATUS_LINES is on its way and has not been handled
  bool progressWakeUpPosted_ = false;  // the same for WM_RUN_PROGRESS
  std::wstring text_;
  std::function<void()> show_;
  std::function<void(const std::wstring&)> record_;
};

}  // namespace kdc
