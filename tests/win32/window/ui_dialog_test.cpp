// The cleaner dialog and the log export under Wine: the real template, messages and controls.
#include <gtest/gtest.h>
#include <windows.h>
#include <cderr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(hwnd_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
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
  RunState run_{true, 7, 3, false};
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
  // Far beyond the edit control's default limit of 32K characters.
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i)
      status_.PostStatusLine(&window, L"Deleting C:\\Program Files (x86)\\Kestrovan\\line " + std::to_wstring(i));
  });
  while (Text(IDC_STATUS_PANE).find(L"line 2999\r\n") == std::wstring::npos) Pump();
  worker.join();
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
    ASSERT_LT(pane.find(L"line " + std::to_wstring(i - 1) + L"\r\n"), pane.find(L"line " + std::to_wstring(i) + L"\r\n"));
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
  const RECT proceed0 = ClientRectOf(IDC_PROCEED), save0 = ClientRectOf(IDC_SAVE);
  const int gap = proceed0.left - save0.left;
  for (SIZE size : {SIZE{900, 600}, SIZE{500, 300}}) {
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    RECT client;
    GetClientRect(hwnd_, &client);
    RECT proceed = ClientRectOf(IDC_PROCEED), save = ClientRectOf(IDC_SAVE), pane = ClientRectOf(IDC_STATUS_PANE);
    EXPECT_EQ(proceed.right, client.right - 5);
    EXPECT_EQ(proceed.left - save.left, gap);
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

// A visible dialog-class window owned by the given window: the save dialog, or a message box.
HWND OwnedDialog(HWND owner, HWND except = nullptr) {
  struct Search {
    HWND owner, except, found;
  } search{owner, except, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        wchar_t cls[16] = {};
        GetClassNameW(window, cls, 16);
        if (window == s->except || GetWindow(window, GW_OWNER) != s->owner || !IsWindowVisible(window) ||
            lstrcmpW(cls, L"#32770") != 0)
          return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 600; ++i, Sleep(50))
    if (condition()) return true;
  return false;
}

TEST_F(Dialog, APathTooLongForTheSaveDialogIsReportedNeverDroppedInSilence) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"kdc-long";
  CreateDirectoryW(folder.c_str(), nullptr);
  for (wchar_t c : {L'a', L'b'}) {
    folder += L"\\" + std::wstring(100, c);
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  const std::wstring chosen = folder + L"\\" + std::wstring(60, L'c') + L".txt";
  ASSERT_GE(chosen.size(), kPathCapacity);

  std::wstring message;
  std::thread user([&] {
    HWND save = nullptr;
    if (!WaitFor([&] { return (save = OwnedDialog(hwnd_)) != nullptr; })) return;
    HWND name = nullptr;
    WaitFor([&] { return (name = GetDlgItem(save, 0x47C)) || (name = GetDlgItem(save, 0x480)); });
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    PostMessageW(save, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(save, IDOK)));
    HWND box = nullptr;
    if (!WaitFor([&] { return !IsWindow(save) && (box = OwnedDialog(hwnd_, save)) != nullptr; })) return;
    message = WindowText(GetDlgItem(box, 0xFFFF));  // a message box's text
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  SaveStatusLog(hwnd_, GetDlgItem(hwnd_, IDC_STATUS_PANE));
  user.join();
  EXPECT_EQ(message, SaveDialogFailure(FNERR_BUFFERTOOSMALL));
  EXPECT_NE(message.find(L"longer than 259 characters"), std::wstring::npos);
  EXPECT_EQ(GetFileAttributesW(chosen.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SaveDialogFailure(0), L"");  // a cancel says nothing
}

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StatusLog, IsUtf16WithoutByteOrderMarkAndReplacesAnOldFile) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"Removerlog-test.txt";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(500, 'x');

  ASSERT_EQ(WriteStatusLogFile(path, L"Starting cleanup\u00e9\r\n"), 0u);
  const unsigned char expected[] = {'S', 0, 't', 0, 'a', 0, 'r', 0, 't', 0, 'i', 0, 'n', 0, 'g', 0, ' ', 0,
                                    'c', 0, 'l', 0, 'e', 0, 'a', 0, 'n', 0, 'u', 0, 'p', 0, 0xe9, 0, '\r', 0, '\n', 0};
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>(std::begin(expected), std::end(expected)));
  ASSERT_EQ(WriteStatusLogFile(path, L""), 0u);
  EXPECT_TRUE(ReadBytes(path).empty());
  EXPECT_NE(WriteStatusLogFile(std::wstring(temp) + L"no-such-folder\\Removerlog.txt", L"x"), 0u);
  DeleteFileW(path.c_str());
}

TEST(StatusLog, DefaultPathIsNeverCut) {
  EXPECT_EQ(DefaultLogPath(L"C:\\Users\\me\\Desktop"), L"C:\\Users\\me\\Desktop\\Removerlog.txt");
  const std::wstring fits(259 - 15, L'd');  // "\Removerlog.txt" is 15 characters
  EXPECT_EQ(DefaultLogPath(fits).size(), 259u);
  EXPECT_EQ(DefaultLogPath(fits + L"d"), L"");
}

}  // namespace
}  // namespace kdc::win32
