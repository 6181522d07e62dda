#include "ui/StopSignals_win.h"

#include <windows.h>

#include <thread>

namespace kdc::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"KestrovanCleanerEndSession";

// One watcher per process, made once and never freed: the handler thread and the window use it
// until the process ends.
struct Watcher {
  std::function<void(StopReason)> request;
  std::function<bool()> finished;
};
Watcher* watcher = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      watcher->request(StopReason::Asked);
      return TRUE;  // handled: the run ends itself
    case CTRL_CLOSE_EVENT:
      watcher->request(StopReason::Asked);
      HoldUntilFinished(watcher->finished);
      return TRUE;  // Windows ends the process now
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      watcher->request(StopReason::Shutdown);
      HoldUntilFinished(watcher->finished);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK EndSessionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      watcher->request(StopReason::Shutdown);
      return TRUE;  // the session may end; the run stops meanwhile
    case WM_ENDSESSION:
      if (wParam) HoldUntilFinished(watcher->finished);  // after this the process may end at any time
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A hidden top-level window (a message-only one gets no broadcasts) on its own thread, which only
// serves its messages.
void EndSessionWindowThread() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = EndSessionProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassW(&windowClass)) return;
  if (!::CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr)) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
}

}  // namespace

void HoldUntilFinished(const std::function<bool()>& finished) {
  const ULONGLONG start = ::GetTickCount64();
  while (!finished() && ::GetTickCount64() - start < kEndSessionHoldMs) ::Sleep(50);
}

void WatchForStopSignals(std::function<void(StopReason)> request, std::function<bool()> finished) {
  if (watcher) return;
  watcher = new Watcher{std::move(request), std::move(finished)};
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  try {
    std::thread(EndSessionWindowThread).detach();
  } catch (const std::system_error&) {
    // Without the window only the console's own signals stop the run.
  }
}

}  // namespace kdc::win32
