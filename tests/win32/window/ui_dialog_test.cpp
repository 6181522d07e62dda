// The cleaner dialog under Wine: the real template, messages and controls, and the names its Save offers.
#include <gtest/gtest.h>
#include <windows.h>
#include <cderr.h>
#include <atomic>
#include <thread>

#include "helpers/WinTestUtil.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Win32Machine.h"
#include "resources/ResourceIds.h"
#include "ui/CleanerDialog_win.h"
#include "ui/SaveStatusLog_win.h"

namespace kdc::win32 {
namespace {

// The dialog shown modeless, with its own run state and channel; messages pumped on demand.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = dialog_.Create();
    ASSERT_NE(hwnd_, nullptr);
    Pump();
  }
  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  void Pump() { wintest::PumpDialogMessages(hwnd_); }
  std::wstring Text(int id) { return WindowText(GetDlgItem(hwnd_, id)); }
  RECT ClientRectOf(int id) {
    RECT rect;
    GetWindowRect(GetDlgItem(hwnd_, id), &rect);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }
  void Click(int id) { SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

  Win32Machine machine_;
  Platform os_ = machine_.platform();
  RunState run_ = [] {
    RunState run;
    run.RunStarted = true;
    run.DoneCount = 7;
    run.ErrorCount = 3;
    return run;
  }();
  StatusChannel status_;
  CleanupContext ctx_{os_, run_, status_};
  CQVRFileCleanerDlg dialog_{GetModuleHandleW(nullptr), ctx_};
  HWND hwnd_ = nullptr;
};

TEST_F(Dialog, FollowsTemplate102) {
  wchar_t caption[64] = {};
  GetWindowTextW(hwnd_, caption, 64);
  EXPECT_STREQ(caption, L"Kestrovan Driver File Cleaner");
  LONG style = GetWindowLongW(hwnd_, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  EXPECT_EQ(Text(IDC_PROCEED), L"Proceed");
  EXPECT_EQ(Text(IDC_SAVE), L"&Save");
  EXPECT_EQ(Text(IDC_DESCRIPTION).substr(0, 61), L"This utility will uninstall all Kestrovan drivers version 4.0");
  EXPECT_NE(Text(IDC_DESCRIPTION).find(L"Tapwise.  It will"), std::wstring::npos);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd_, IDC_PROCEED)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd_, IDC_SAVE)));
  LONG pane = GetWindowLongW(GetDlgItem(hwnd_, IDC_STATUS_PANE), GWL_STYLE);
  EXPECT_EQ(pane & (ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL),
            ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL);
  // The counters start from 0 when the dialog initialises.
  EXPECT_EQ(run_.DoneCount, 0);
  EXPECT_EQ(run_.ErrorCount, 0);

  RECT units{6, 43, 6 + 326, 43 + 117};
  MapDialogRect(hwnd_, &units);
  RECT actual = ClientRectOf(IDC_STATUS_PANE);
  EXPECT_EQ(actual.left, units.left);
  EXPECT_EQ(actual.top, units.top);
}

TEST_F(Dialog, ShowsEveryLineInOrderAndTheQueuedOnesAtTheEnd) {
  win32::Win32Window window(hwnd_);
  status_.SetWindow(&window);  // as Proceed does before the worker starts
  // Far beyond the edit control's default limit of 32K characters.
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i)
      status_.PostStatusLine(L"Deleting C:\\Program Files (x86)\\Kestrovan\\line " + std::to_wstring(i));
  });
  while (Text(IDC_STATUS_PANE).find(L"line 2999\r\n") == std::wstring::npos) Pump();
  worker.join();
  status_.SetWindow(nullptr);
  // The worker's last lines are only queued: nothing wakes the window for them.
  std::thread([&] {
    status_.QueueStatusLine(L"Starting the WIA service...");
    status_.QueueStatusLine(L"Driver File Cleaner completed successfully.");
  }).join();
  Pump();
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd_, IDC_SAVE)));
  EXPECT_EQ(Text(IDC_STATUS_PANE).find(L"Starting the WIA"), std::wstring::npos);

  PostMessageW(hwnd_, WM_RUN_FINISHED, 0, 0);
  Pump();
  EXPECT_EQ(Text(IDC_PROCEED), L"Close");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd_, IDC_PROCEED)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd_, IDC_SAVE)));
  const std::wstring pane = Text(IDC_STATUS_PANE);
  EXPECT_EQ(pane, status_.StatusText());
  EXPECT_EQ(pane.substr(pane.size() - 47), L"\r\nDriver File Cleaner completed successfully.\r\n");
  for (int i = 1; i < 3000; ++i)
    ASSERT_LT(pane.find(L"line " + std::to_wstring(i - 1) + L"\r\n"),
              pane.find(L"line " + std::to_wstring(i) + L"\r\n"));
}

TEST_F(Dialog, LinesShownOnTheWindowsThreadAppearAtOnce) {
  status_.ShowStatusLine(L"Stopping the Tapwise 4.0 service...");
  status_.ShowStatusLine(L"");
  status_.ShowStatusLine(L"Enumerating driver instances...");
  EXPECT_EQ(Text(IDC_STATUS_PANE), L"Stopping the Tapwise 4.0 service...\r\nEnumerating driver instances...\r\n");
}

// The foreground steps hold the window's thread for seconds at a time. A line between them must
// keep Windows from marking the window "Not Responding" (it does after 5 s without a look at the
// queue), and leave the pane and the button painted. Wine already paints and counts the thread as
// responsive inside the pane update itself, so here this guards the outcome only; Windows needs
// the dialog's explicit repaint and look at the queue.
TEST_F(Dialog, LinesOfTheForegroundStepsKeepTheWindowResponding) {
  dialog_.ShowRunStarted();
  for (int step = 0; step < 3; ++step) {
    for (int id : {IDC_STATUS_PANE, IDC_PROCEED}) InvalidateRect(GetDlgItem(hwnd_, id), nullptr, TRUE);
    status_.ShowStatusLine(L"Step " + std::to_wstring(step));
    EXPECT_FALSE(GetUpdateRect(GetDlgItem(hwnd_, IDC_STATUS_PANE), nullptr, FALSE));
    EXPECT_FALSE(GetUpdateRect(GetDlgItem(hwnd_, IDC_PROCEED), nullptr, FALSE));
    Sleep(2000);  // the step's own work
  }
  EXPECT_FALSE(IsHungAppWindow(hwnd_));
  Sleep(5500);  // without a line for longer than Windows waits: the probe itself works
  EXPECT_TRUE(IsHungAppWindow(hwnd_));
}

TEST_F(Dialog, ResizesAroundItsButtonsAndKeepsItsMinimumSize) {
  const RECT proceed0 = ClientRectOf(IDC_PROCEED), save0 = ClientRectOf(IDC_SAVE), stage0 = ClientRectOf(IDC_STAGE);
  const int gap = proceed0.left - save0.left;
  const RECT bar0 = ClientRectOf(IDC_PROGRESS);
  const int stageGap = save0.left - stage0.right;
  ASSERT_GT(stageGap, 0);
  for (SIZE size : {SIZE{900, 600}, SIZE{500, 300}}) {
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    RECT client;
    GetClientRect(hwnd_, &client);
    RECT proceed = ClientRectOf(IDC_PROCEED), save = ClientRectOf(IDC_SAVE), pane = ClientRectOf(IDC_STATUS_PANE);
    EXPECT_EQ(proceed.right, client.right - 5);
    EXPECT_EQ(proceed.left - save.left, gap);
    // The stage's words widen with the window and keep clear of Save; the bar stays as it is.
    EXPECT_EQ(save.left - ClientRectOf(IDC_STAGE).right, stageGap);
    EXPECT_EQ(ClientRectOf(IDC_PROGRESS).right, bar0.right);
    EXPECT_EQ(proceed.top, proceed0.top);
    EXPECT_EQ(client.right - pane.right, pane.left);
    EXPECT_EQ(client.bottom - pane.bottom, pane.left);
  }
  MINMAXINFO info = {};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 339);
  EXPECT_EQ(info.ptMinTrackSize.y, 167);
}

TEST_F(Dialog, APressAfterTheRunEndsTheDialog) {
  run_.RunStarted = true;  // as after the one run of the process
  Click(IDC_PROCEED);
  EXPECT_FALSE(IsWindow(hwnd_));
}

// Another program sends "Proceed" while the first half of the run shows its lines on the window's
// thread (which serves sent messages then) and again while the worker runs: neither ends the dialog
// nor starts anything.
TEST_F(Dialog, ACommandSentDuringTheRunIsNotAPress) {
  dialog_.ShowRunStarted();  // as OnProceed does before its first line
  std::atomic<bool> sent{false};
  std::thread other([&] {
    SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDC_PROCEED, BN_CLICKED), 0);
    sent = true;
  });
  for (int i = 0; i < 2000 && !sent; ++i) {
    status_.ShowStatusLine(L"Enumerating driver instances...");
    Sleep(5);
  }
  other.join();
  ASSERT_TRUE(sent.load());
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(Text(IDC_PROCEED), L"Wait...");

  Click(IDC_PROCEED);  // while the worker runs
  Pump();
  EXPECT_TRUE(IsWindow(hwnd_));
}

// A name too long for the save dialog's buffer cannot be typed into Wine's dialog (its own
// buffer of the same size overflows and the process crashes), so only the message is checked here.
TEST(StatusLog, ASaveDialogThatReturnsNoFileSaysWhyUnlessCancelled) {
  EXPECT_EQ(SaveDialogFailure(0), L"");
  EXPECT_EQ(
      SaveDialogFailure(FNERR_BUFFERTOOSMALL),
      L"The status log was not saved: the chosen path is longer than 259 characters. Please choose a shorter one.");
  EXPECT_EQ(SaveDialogFailure(FNERR_INVALIDFILENAME),
            L"The status log was not saved: the save dialog failed (error 0x3002).");
}

// At 200 %: the system DPI is read when a process starts, so a second run of this program checks
// the dialog under "LogPixels" 192, declared DPI-aware as the program's manifest declares it.
TEST(HighDpi, TheDialogAndItsMinimumSizeScaleAt200Percent) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  HKEY desktop = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &desktop, nullptr),
            ERROR_SUCCESS);
  const DWORD dpi = 192;
  RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  SetEnvironmentVariableW(L"KDC_DPI_CHILD", L"1");
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=HighDpiChild.*";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  UniqueProcessInformation info;
  ASSERT_TRUE(CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info.put()));
  WaitForSingleObject(info.get().hProcess, 120000);
  DWORD code = 99;
  GetExitCodeProcess(info.get().hProcess, &code);
  info.reset();
  SetEnvironmentVariableW(L"KDC_DPI_CHILD", nullptr);
  RegDeleteValueW(desktop, L"LogPixels");
  RegCloseKey(desktop);
  EXPECT_EQ(code, 0u);
}

TEST(HighDpiChild, DialogAt192Dpi) {
  if (!GetEnvironmentVariableW(L"KDC_DPI_CHILD", nullptr, 0)) GTEST_SKIP() << "run by HighDpi";
  // Looked up: the headers of this build target Windows 7.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto setContext = ProcAddress<BOOL(WINAPI*)(HANDLE)>(user32, "SetProcessDpiAwarenessContext");
  auto dpiForWindow = ProcAddress<UINT(WINAPI*)(HWND)>(user32, "GetDpiForWindow");
  const HANDLE perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  if (!setContext || !setContext(perMonitorV2)) SetProcessDPIAware();
  ASSERT_NE(dpiForWindow, nullptr);
  Win32Machine machine;
  Platform os = machine.platform();
  RunState run;
  StatusChannel status;
  CleanupContext ctx{os, run, status};
  CQVRFileCleanerDlg dialog(GetModuleHandleW(nullptr), ctx);
  HWND hwnd = dialog.Create();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_EQ(dpiForWindow(hwnd), 192u);
  MINMAXINFO info = {};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 678);
  EXPECT_EQ(info.ptMinTrackSize.y, 334);
  RECT window;
  GetWindowRect(hwnd, &window);
  EXPECT_GE(window.right - window.left, 678);  // the template's size came out scaled too
  SetWindowPos(hwnd, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client, proceed;
  GetClientRect(hwnd, &client);
  GetWindowRect(GetDlgItem(hwnd, IDC_PROCEED), &proceed);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&proceed), 2);
  EXPECT_EQ(proceed.right, client.right - 10);
  DestroyWindow(hwnd);
}

TEST(RunReportFile, TheReportFileTypeGivesAJsonName) {
  const struct {
    const wchar_t *chosen, *path;
  } cases[] = {{L"C:\\d\\Removerlog.txt", L"C:\\d\\Removerlog.json"},
               {L"C:\\d\\pc7.JSON", L"C:\\d\\pc7.JSON"},
               {L"C:\\d\\pc7", L"C:\\d\\pc7.json"},
               {L"C:\\d\\pc7.log", L"C:\\d\\pc7.log.json"}};
  for (const auto& c : cases) EXPECT_EQ(ReportPathFor(c.chosen), c.path);
}

TEST(StatusLog, DefaultPathIsNeverCut) {
  EXPECT_EQ(DefaultLogPath(L"C:\\Users\\me\\Desktop"), L"C:\\Users\\me\\Desktop\\Removerlog.txt");
  const std::wstring fits(259 - 15, L'd');  // "\Removerlog.txt" is 15 characters
  EXPECT_EQ(DefaultLogPath(fits).size(), 259u);
  EXPECT_EQ(DefaultLogPath(fits + L"d"), L"");
}

}  // namespace
}  // namespace kdc::win32
