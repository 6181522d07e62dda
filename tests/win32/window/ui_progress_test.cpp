// The dialog's progress bar during and after a run of the real pipeline on the simulated sample PC,
// built into this program: the worker is held as an uninstaller starts and twice inside the file
// pass, and the bar is read there and after the end.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "helpers/WinTestUtil.h"
#include "platform/sim/SampleMachine.h"
#include "resources/ResourceIds.h"
#include "ui/CleanerDialog_win.h"
#include "ui/SaveStatusLog_win.h"

namespace kdc::win32 {
namespace {

// Where the worker waits for the test: it stops at a numbered point until the test lets it go.
class Gate {
 public:
  void Hold(int point) {
    std::unique_lock<std::mutex> lock(lock_);
    held_ = point;
    changed_.wait(lock, [&] { return released_ >= point; });
  }
  bool IsHeldAt(int point) {
    std::lock_guard<std::mutex> lock(lock_);
    return held_ == point;
  }
  void Release(int point) {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = point;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int held_ = 0, released_ = 0;
};

// The state the dialog last asked its bar for: Wine's bar takes PBM_SETSTATE and keeps the normal
// state, so the request itself is read, by a window procedure put before the bar's own.
WNDPROC barProcedure = nullptr;
WPARAM askedState = PBST_NORMAL;
LRESULT CALLBACK RecordingBar(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PBM_SETSTATE) askedState = wParam;
  return CallWindowProcW(barProcedure, hwnd, message, wParam, lParam);
}

class ProgressBar : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = dialog_.Create();
    ASSERT_NE(hwnd_, nullptr);
    askedState = PBST_NORMAL;
    barProcedure =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(Bar(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingBar)));
    Pump();
  }
  void TearDown() override {
    gate_.Release(100);  // a worker still held goes on; the test waits for it below
    if (IsWindow(hwnd_)) {
      PumpUntil([&] { return WindowText(GetDlgItem(hwnd_, IDC_PROCEED)) == L"Close"; });
      DestroyWindow(hwnd_);
    }
  }
  void Pump() { wintest::PumpDialogMessages(hwnd_); }
  // Pumps until done says so (at most a minute), then once more for what is still queued.
  void PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pump();
      Sleep(5);
    }
    Pump();
  }
  HWND Bar() { return GetDlgItem(hwnd_, IDC_PROGRESS); }
  int Position() { return static_cast<int>(SendMessageW(Bar(), PBM_GETPOS, 0, 0)); }
  bool Marquee() { return (GetWindowLongW(Bar(), GWL_STYLE) & PBS_MARQUEE) != 0; }
  int BarState() { return static_cast<int>(SendMessageW(Bar(), PBM_GETSTATE, 0, 0)); }
  std::wstring Stage() { return WindowText(GetDlgItem(hwnd_, IDC_STAGE)); }
  void Proceed() { SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDC_PROCEED, BN_CLICKED), 0); }
  void WaitForClose() {
    PumpUntil([&] { return WindowText(GetDlgItem(hwnd_, IDC_PROCEED)) == L"Close"; });
    ASSERT_EQ(WindowText(GetDlgItem(hwnd_, IDC_PROCEED)), L"Close");
  }

  sim::SampleMachine sample_;
  Platform sim_ = sample_.machine.platform();
  Gate gate_;
  RunState run_;
  StatusChannel status_;
  CleanupContext ctx_{sim_, run_, status_};
  CQVRFileCleanerDlg dialog_{GetModuleHandleW(nullptr), ctx_};
  HWND hwnd_ = nullptr;
};

TEST_F(ProgressBar, RunsAsAMarqueeWhileAnUninstallerWorksThenMovesByTheFilesAndEndsFull) {
  EXPECT_FALSE(IsWindowVisible(Bar()));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd_, IDC_STAGE)));
  // Held at the 3rd and the 40th entry the file pass opens.
  int opened = 0;
  sample_.machine.files.beforeOpenEntry = [&](const std::wstring&) {
    ++opened;
    if (opened == 3) gate_.Hold(2);
    if (opened == 40) gate_.Hold(3);
  };
  // Held as the first uninstaller starts, on the worker's thread.
  bool first = true;
  sample_.machine.processes.beforeStart = [&](const ProcessStart& start) {
    if (first && start.applicationName.find(L"msiexec.exe") != std::wstring::npos) {
      first = false;
      gate_.Hold(1);
    }
  };
  Proceed();
  EXPECT_TRUE(IsWindowVisible(Bar()));

  PumpUntil([&] { return gate_.IsHeldAt(1); });
  ASSERT_TRUE(gate_.IsHeldAt(1));
  EXPECT_TRUE(Marquee());
  EXPECT_EQ(Stage(), L"Uninstalling Tapwise 4.0 (1 of 2)...");

  gate_.Release(1);
  PumpUntil([&] { return gate_.IsHeldAt(2); });
  ASSERT_TRUE(gate_.IsHeldAt(2));
  EXPECT_FALSE(Marquee());
  EXPECT_EQ(Stage(), L"Removing files and folders...");
  const int early = Position();
  // Two uninstalls and everything before the files are behind; the files and the rest are not.
  EXPECT_GT(early, kProgressScale / 4);
  EXPECT_LT(early, kProgressScale * 3 / 4);

  gate_.Release(2);
  PumpUntil([&] { return gate_.IsHeldAt(3); });
  ASSERT_TRUE(gate_.IsHeldAt(3));
  EXPECT_GT(Position(), early);
  EXPECT_LT(Position(), kProgressScale);

  gate_.Release(3);
  WaitForClose();
  EXPECT_EQ(Position(), kProgressScale);
  EXPECT_FALSE(Marquee());
  EXPECT_EQ(BarState(), PBST_NORMAL);
  EXPECT_EQ(askedState, static_cast<WPARAM>(PBST_NORMAL));
  EXPECT_EQ(Stage(), L"Driver File Cleaner completed successfully.");
}

TEST_F(ProgressBar, ShowsTheErrorStateWhenTheRunEndsWithErrors) {
  sample_.machine.files.SetInUse(L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ini");  // fails
  Proceed();
  WaitForClose();
  EXPECT_EQ(Position(), kProgressScale);
  EXPECT_EQ(askedState, static_cast<WPARAM>(PBST_ERROR));
  EXPECT_EQ(Stage(), L"Driver File completed with errors!");
}

}  // namespace
}  // namespace kdc::win32
