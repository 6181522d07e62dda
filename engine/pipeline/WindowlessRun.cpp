#include "engine/pipeline/WindowlessRun.h"

#include "engine/pipeline/Pipeline.h"
#include "engine/restore/Restore.h"

namespace kdc {
namespace {

// Stands where the dialog would: takes the lines when woken and hands on what is new.
class LineSink : public IWindow, public IRunControls {
 public:
  LineSink(StatusChannel& channel, const std::function<void(const std::wstring&)>& sink)
      : channel_(channel), sink_(sink) {}
  bool Post(std::uint32_t message) override {
    if (message == WM_RUN_PROGRESS) return true;  // no bar: the output is read by programs
    if (message == WM_RUN_FINISHED) finished = true;
    if (channel_.TakePendingLines()) Flush();
    return true;
  }
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
  void Flush() {
    const std::wstring& text = channel_.StatusText();
    if (text.size() > shown_) sink_(text.substr(shown_));
    shown_ = text.size();
  }
  bool finished = false;

 private:
  StatusChannel& channel_;
  const std::function<void(const std::wstring&)>& sink_;
  std::size_t shown_ = 0;
};

}  // namespace

bool RunWithoutWindow(CleanupContext& ctx, const std::function<void(const std::wstring&)>& sink) {
  LineSink window(ctx.status, sink);
  ctx.status.SetShowHandler([&window] { window.Flush(); });
  // No window needs to stay responsive, so the worker runs right here. Every stage has its guard;
  // this one is for what comes before them, so that the log and report are still written.
  try {
    OnProceed(ctx, &window, window, [](std::function<void()> body) {
      body();
      return true;
    });
  } catch (...) {
    ++ctx.run.ErrorCount;
  }
  ctx.status.SetShowHandler(nullptr);
  return window.finished;
}

void RestoreWithoutWindow(CleanupContext& ctx, const std::wstring& backupFolder,
                          const std::function<void(const std::wstring&)>& sink) {
  LineSink window(ctx.status, sink);
  ctx.status.SetWindow(&window);
  RunRestore(ctx, backupFolder);
  window.Post(WM_RUN_FINISHED);
  ctx.status.SetWindow(nullptr);
}

}  // namespace kdc
