// Pane-update benchmark: status lines through the channel into the real dialog, against setting
// the final text once. Prints both times and their ratio.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/Win32Machine.h"
#include "resources/ResourceIds.h"
#include "ui/CleanerDialog_win.h"

using namespace kdc;
using Clock = std::chrono::steady_clock;

namespace {

struct Host {
  win32::Win32Machine machine;
  Platform os = machine.platform();
  RunState run;
  StatusChannel status;
  CleanupContext ctx{os, run, status};
  win32::CQVRFileCleanerDlg dialog{GetModuleHandleW(nullptr), ctx};
  HWND hwnd = dialog.Create();
};

void Pump(HWND hwnd) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(hwnd, &msg)) DispatchMessageW(&msg);
}

std::wstring Line(int i) {
  return L"Deleting C:\\Program Files (x86)\\Kestrovan\\KF110\\Drivers\\KF110Tw_" + std::to_wstring(i) + L".bin";
}

// For comparison, the whole-text update: the whole status text into the pane for every message.
Host* g_wholeTextHost = nullptr;
WNDPROC g_dialogProc = nullptr;
LRESULT CALLBACK WholeTextUpdate(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_STATUS_LINES) return CallWindowProcW(g_dialogProc, hwnd, message, wParam, lParam);
  if (g_wholeTextHost->status.TakePendingLines()) {
    HWND pane = GetDlgItem(hwnd, IDC_STATUS_PANE);
    SetWindowTextW(pane, g_wholeTextHost->status.StatusText().c_str());
    SendMessageW(pane, EM_LINESCROLL, 0, SendMessageW(pane, EM_GETLINECOUNT, 0, 0));
  }
  return 0;
}

// Hands each line over before the next is written, as a worker that does real work between its
// lines does: one pane update per line, the worst case for the update's cost.
class LineByLineWindow : public IWindow {
 public:
  explicit LineByLineWindow(HWND hwnd) : hwnd_(hwnd) {}
  bool Post(std::uint32_t message) override {
    SendMessageW(hwnd_, message, 0, 0);
    return true;
  }

 private:
  HWND hwnd_;
};

// lineByLine also hides the dialog: what is measured is then the update itself, not the repaint
// through Wine's X11 driver that follows each one.
double ThroughChannel(int lines, std::size_t& finalLength, bool wholeText = false, bool lineByLine = false) {
  Host host;
  if (wholeText) {
    g_wholeTextHost = &host;
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(host.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WholeTextUpdate)));
  }
  Pump(host.hwnd);
  HWND pane = GetDlgItem(host.hwnd, IDC_STATUS_PANE);
  if (lineByLine) ShowWindow(host.hwnd, SW_HIDE);
  std::size_t expected = 0;
  for (int i = 0; i < lines; ++i) expected += Line(i).size() + 2;
  auto start = Clock::now();
  win32::Win32Window posting(host.hwnd);
  LineByLineWindow sending(host.hwnd);
  host.status.SetWindow(lineByLine ? static_cast<IWindow*>(&sending) : &posting);
  std::thread worker([&] {
    for (int i = 0; i < lines; ++i) host.status.PostStatusLine(Line(i));
    while (!posting.Post(WM_RUN_FINISHED)) Sleep(1);
  });
  while (static_cast<std::size_t>(GetWindowTextLengthW(pane)) < expected) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    Pump(host.hwnd);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  worker.join();
  finalLength = GetWindowTextLengthW(pane);
  DestroyWindow(host.hwnd);
  return seconds;
}

double SetOnce(int lines) {
  Host host;
  Pump(host.hwnd);
  HWND pane = GetDlgItem(host.hwnd, IDC_STATUS_PANE);
  std::wstring text;
  for (int i = 0; i < lines; ++i) text += Line(i) + L"\r\n";
  auto start = Clock::now();
  SetWindowTextW(pane, text.c_str());
  SendMessageW(pane, EM_LINESCROLL, 0, SendMessageW(pane, EM_GETLINECOUNT, 0, 0));
  Pump(host.hwnd);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  DestroyWindow(host.hwnd);
  return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int lines = argc > 1 ? _wtoi(argv[1]) : 50000;
  std::size_t length = 0;
  double channel = ThroughChannel(lines, length);
  double once = SetOnce(lines);
  std::printf("lines %d, pane characters %zu\n", lines, length);
  std::printf("through the channel, as posted: %.3f s\n", channel);
  std::printf("final text set once: %.3f s\n", once);
  std::printf("ratio: %.2f\n", channel / once);
  if (argc > 2) {  // one update per line, hidden: appending against the whole text every time
    const int fewer = _wtoi(argv[2]);
    double append = ThroughChannel(fewer, length, false, true);
    double whole = ThroughChannel(fewer, length, true, true);
    std::printf("%d lines, one update per line, hidden: appended %.3f s, whole text each time %.3f s\n", fewer, append,
                whole);
  }
  return 0;
}
