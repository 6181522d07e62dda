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

double ThroughChannel(int lines, std::size_t& finalLength) {
  Host host;
  Pump(host.hwnd);
  HWND pane = GetDlgItem(host.hwnd, IDC_STATUS_PANE);
  std::size_t expected = 0;
  for (int i = 0; i < lines; ++i) expected += Line(i).size() + 2;
  auto start = Clock::now();
  win32::Win32Window window(host.hwnd);
  std::thread worker([&] {
    for (int i = 0; i < lines; ++i) host.status.PostStatusLine(&window, Line(i));
    while (!window.Post(WM_RUN_FINISHED)) Sleep(1);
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
  std::printf("through the channel: %.3f s\n", channel);
  std::printf("final text set once: %.3f s\n", once);
  std::printf("ratio: %.2f\n", channel / once);
  return 0;
}
