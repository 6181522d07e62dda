#pragma once
// The dialog's window as the engine's IWindow: what the run posts its wake-ups to.
#include <windows.h>

#include "engine/run/StatusChannel.h"

namespace kdc::win32 {

// A real window as the run's message target.
class Win32Window : public IWindow {
 public:
  explicit Win32Window(HWND hwnd) : hwnd_(hwnd) {}
  bool Post(std::uint32_t message) override { return ::PostMessageW(hwnd_, message, 0, 0) != FALSE; }
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_;
};

}  // namespace kdc::win32
