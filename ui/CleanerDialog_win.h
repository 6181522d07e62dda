#pragma once
// The cleaner dialog: template 102, the status pane, Proceed/Wait.../Close and Save.
#include <windows.h>

#include <memory>

#include "engine/pipeline/Pipeline.h"
#include "engine/run/Context.h"
#include "ui/DialogBase_win.h"
#include "ui/TaskbarProgress_win.h"
#include "ui/Win32Window.h"

namespace kdc::win32 {

class CQVRFileCleanerDlg : public DialogBase, public IRunControls {
 public:
  // The context outlives the dialog: a worker still running when the dialog ends keeps using it.
  CQVRFileCleanerDlg(HINSTANCE instance, CleanupContext& ctx);

  void ShowRunStarted() override;
  void EndDialogOk() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnCommand(int id, int code);
  void OnClose(int id);
  void StopTheRun(StopReason reason);
  void OnStatusLines();
  void OnRunFinished();
  void OnSize(int width, int height);
  void OnPaint();
  void UpdatePane();
  void UpdateProgress();
  void ShowProgress(const ProgressReport& report);
  void ShowProgressNow();
  bool ClientRect(int id, RECT& rect) const;

  CleanupContext& ctx_;
  HICON icon_;
  Win32Window window_{nullptr};
  std::size_t shown_ = 0;  // characters of the status text the pane already holds
  std::unique_ptr<TaskbarProgress> taskbar_;
  bool marquee_ = false;  // the bar runs as a marquee
  bool running_ = false;  // from Proceed until the run has finished
  bool closeWhenFinished_ = false;  // a stop was asked for by closing: the dialog ends with the run
};

}  // namespace kdc::win32
