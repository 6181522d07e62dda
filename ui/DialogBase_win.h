#pragma once
// A thin dialog class over the Win32 dialog manager: the object is found from the window through
// DWLP_USER (stored at WM_INITDIALOG) and each message goes to a member function.
#include <windows.h>

namespace kdc::win32 {

class DialogBase {
 public:
  DialogBase(HINSTANCE instance, int templateId) : instance_(instance), templateId_(templateId) {}
  virtual ~DialogBase() = default;
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  INT_PTR DoModal(HWND owner = nullptr);
  HWND Create(HWND owner = nullptr);  // modeless, for hosts that run their own message loop
  HWND hwnd() const { return hwnd_; }
  HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }
  bool IsModal() const { return modal_; }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  // Returns true when the message was handled; result then goes back to the dialog manager.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  void EndDialog(INT_PTR code);
  HINSTANCE instance() const { return instance_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  HINSTANCE instance_;
  int templateId_;
  HWND hwnd_ = nullptr;
  bool modal_ = false;
};

}  // namespace kdc::win32
