#pragma once
// The run's progress on the window's taskbar button, through the shell's ITaskbarList3 (Windows 7
// and later). The taskbar tells a window when its button exists; until then, and where there is no
// taskbar, nothing is shown there and nothing fails.
#include <windows.h>
#include <shobjidl.h>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

class TaskbarProgress {
 public:
  explicit TaskbarProgress(HWND hwnd);
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // The taskbar's "TaskbarButtonCreated": its button is there (again, after Explorer restarted).
  bool IsButtonCreated(UINT message) const { return message != 0 && message == buttonCreated_; }
  void OnButtonCreated();

  void Show(int permille, int scale, bool marquee);
  // The run is over: with errors the button shows them, otherwise it shows no progress any more.
  void ShowEnd(bool withErrors);

 private:
  void Apply();

  HWND hwnd_;
  UINT buttonCreated_;
  bool comReady_ = false;
  UniqueCom<ITaskbarList3> list_;
  TBPFLAG state_ = TBPF_NOPROGRESS;
  ULONGLONG done_ = 0, total_ = 1;
};

}  // namespace kdc::win32
