#include "ui/TaskbarProgress_win.h"

namespace kdc::win32 {

TaskbarProgress::TaskbarProgress(HWND hwnd)
    : hwnd_(hwnd), buttonCreated_(::RegisterWindowMessageW(L"TaskbarButtonCreated")) {
  // The program runs elevated and the taskbar does not: without this its message is filtered out.
  if (buttonCreated_) ::ChangeWindowMessageFilterEx(hwnd_, buttonCreated_, MSGFLT_ALLOW, nullptr);
}

TaskbarProgress::~TaskbarProgress() {
  list_.reset();
  if (comReady_) ::CoUninitialize();
}

void TaskbarProgress::OnButtonCreated() {
  if (!comReady_) comReady_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // Windows' own class, asked for as an in-process server only: the library is the shell's, from the
  // system folder, and its own dependencies come from there too (see RestrictLibrarySearch).
  list_.reset();
  ITaskbarList3* list = nullptr;
  if (FAILED(::CoCreateInstance(__uuidof(TaskbarList), nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                                reinterpret_cast<void**>(&list))))
    return;
  list_.reset(list);
  if (FAILED(list_.get()->HrInit())) {
    list_.reset();
    return;
  }
  Apply();
}

void TaskbarProgress::Show(int permille, int scale, bool marquee) {
  state_ = marquee ? TBPF_INDETERMINATE : TBPF_NORMAL;
  done_ = static_cast<ULONGLONG>(permille);
  total_ = static_cast<ULONGLONG>(scale);
  Apply();
}

void TaskbarProgress::ShowEnd(bool withErrors) {
  state_ = withErrors ? TBPF_ERROR : TBPF_NOPROGRESS;
  done_ = total_;
  Apply();
}

void TaskbarProgress::Apply() {
  if (!list_) return;
  // The value first: setting it switches an indeterminate or absent bar to the normal state.
  if (state_ == TBPF_NORMAL || state_ == TBPF_ERROR) list_.get()->SetProgressValue(hwnd_, done_, total_);
  list_.get()->SetProgressState(hwnd_, state_);
}

}  // namespace kdc::win32
