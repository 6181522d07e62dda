#include "ui/CleanerDialog_win.h"

#include <commctrl.h>

#include "engine/run/Options.h"
#include "platform/win32/SystemLibrary.h"
#include "resources/ResourceIds.h"
#include "ui/SaveStatusLog_win.h"
#include "ui/StopSignals_win.h"

namespace kdc::win32 {

namespace {
// In pixels at 96 DPI (100 %); scaled with the window's DPI.
constexpr int kMinWidth = 339;
constexpr int kMinHeight = 167;
constexpr int kButtonInset = 5;
constexpr UINT kBaseDpi = 96;

// The window's own DPI where Windows knows it per window (10 version 1607 and later; looked up,
// since older ones lack it), otherwise the system's.
UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      ProcAddress<GetDpiForWindowFn>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (getDpiForWindow)
    if (UINT dpi = getDpiForWindow(hwnd)) return dpi;
  HDC dc = ::GetDC(hwnd);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ::ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

int Scaled(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), kBaseDpi); }

}  // namespace

CQVRFileCleanerDlg::CQVRFileCleanerDlg(HINSTANCE instance, CleanupContext& ctx)
    : DialogBase(instance, IDD_CLEANER_DIALOG),
      ctx_(ctx),
      icon_(::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON))) {
  // The template's progress bar is a common control, whose class must be registered first.
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
}

void CQVRFileCleanerDlg::ShowRunStarted() {
  running_ = true;
  ::EnableWindow(Item(IDC_PROCEED), FALSE);
  ::SetDlgItemTextW(hwnd(), IDC_PROCEED, L"Wait...");
  ::ShowWindow(Item(IDC_PROGRESS), SW_SHOWNA);
  ::ShowWindow(Item(IDC_STAGE), SW_SHOWNA);
}

void CQVRFileCleanerDlg::EndDialogOk() { EndDialog(IDOK); }

BOOL CQVRFileCleanerDlg::OnInitDialog() {
  window_ = Win32Window(hwnd());
  ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  ctx_.status.InitStatusChannel();
  ctx_.status.SetShowHandler([this] {
    UpdatePane();
    UpdateProgress();
    ShowProgressNow();
  });
  shown_ = 0;
  ctx_.run.DoneCount = 0;
  ctx_.run.ErrorCount = 0;
  ::EnableWindow(Item(IDC_SAVE), FALSE);
  // The default limit (32K characters) would cut a long run's log.
  ::SendMessageW(Item(IDC_STATUS_PANE), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
  ::SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, kProgressScale);
  taskbar_ = std::make_unique<TaskbarProgress>(hwnd());
  return TRUE;  // focus to the first tab stop, Proceed
}

bool CQVRFileCleanerDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  if (taskbar_ && taskbar_->IsButtonCreated(message)) {
    taskbar_->OnButtonCreated();
    return true;
  }
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return true;
    case WM_STATUS_LINES:
      OnStatusLines();
      return true;
    case WM_RUN_FINISHED:
      OnRunFinished();
      return true;
    case WM_RUN_PROGRESS:
      UpdateProgress();
      return true;
    case WM_SIZE:
      OnSize(LOWORD(lParam), HIWORD(lParam));
      return false;  // the dialog manager's own handling follows
    case WM_GETMINMAXINFO: {
      // The template's size at this DPI: the dialog manager scales the dialog itself (also when it
      // moves to a screen of another DPI), so its minimum must follow.
      const UINT dpi = WindowDpi(hwnd());
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{Scaled(kMinWidth, dpi), Scaled(kMinHeight, dpi)};
      return false;
    }
    case WM_PAINT:
      if (!::IsIconic(hwnd())) return false;
      OnPaint();
      return true;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<LRESULT>(icon_);
      return true;
    case WM_QUERYENDSESSION:
      // The session may end; the run stops at its next step meanwhile.
      if (running_) StopTheRun(StopReason::Shutdown);
      result = TRUE;
      return true;
    case WM_ENDSESSION:
      // After this returns Windows may end the process at any time: the run's end steps get the
      // few seconds Windows allows.
      if (wParam && running_) {
        StopTheRun(StopReason::Shutdown);
        HoldUntilFinished([this] { return ctx_.run.Stop.Ended(); });
      }
      return true;
    case WM_DESTROY:
      ctx_.status.SetShowHandler(nullptr);  // the channel outlives the window
      return false;
    default:
      return false;
  }
}

void CQVRFileCleanerDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_PROCEED:
      // Disabled from the press until the run ends. The first half of the run serves sent messages
      // while it shows its lines, so a command another program sends meanwhile must not start
      // OnProceed again (which would end the dialog in the middle of the run).
      if (::IsWindowEnabled(Item(IDC_PROCEED))) OnProceed(ctx_, &window_, *this);
      break;
    case IDC_SAVE:
      SaveStatusLog(hwnd(), Item(IDC_STATUS_PANE), ctx_.os.folders, ctx_.run);
      break;
    case IDOK:
    case IDCANCEL:
      OnClose(id);
      break;
    default:
      break;
  }
}

// Closing while the worker runs would end it anywhere, with the service stopped or a user's hive
// loaded: the user is asked whether to stop after the current step, and the dialog closes once the
// run has put the PC back.
void CQVRFileCleanerDlg::OnClose(int id) {
  if (!running_) {
    EndDialog(id);
    return;
  }
  if (closeWhenFinished_) return;  // asked already; the dialog closes with the run
  const int answer = ::MessageBoxW(hwnd(),
                                   L"The cleanup is still running.\n\nStop it after the current step? What is done stays "
                                   L"done; the WIA service is started again, the restore point ended and the backup "
                                   L"finished before the window closes.",
                                   L"Kestrovan Driver File Cleaner", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  if (!running_) {  // it finished while the question was open
    EndDialog(id);
    return;
  }
  closeWhenFinished_ = true;
  StopTheRun(StopReason::Asked);
}

void CQVRFileCleanerDlg::StopTheRun(StopReason reason) {
  ctx_.run.Stop.Request(reason);
  ::SetDlgItemTextW(hwnd(), IDC_STAGE, L"Stopping after the current step...");
}

void CQVRFileCleanerDlg::OnStatusLines() {
  if (!ctx_.status.TakePendingLines()) return;
  UpdatePane();
}

void CQVRFileCleanerDlg::OnRunFinished() {
  running_ = false;
  ::EnableWindow(Item(IDC_PROCEED), TRUE);
  ::SetDlgItemTextW(hwnd(), IDC_PROCEED, L"Close");
  ::EnableWindow(Item(IDC_SAVE), TRUE);
  // The run's last report is taken here, so the end state below is the last word.
  UpdateProgress();
  const int exitCode = RunExitCode(ctx_.run);
  const bool withErrors = exitCode == kExitCompletedWithErrors || exitCode == kExitInstallerBusy;
  ::SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, kProgressScale, 0);
  if (withErrors) ::SendMessageW(Item(IDC_PROGRESS), PBM_SETSTATE, PBST_ERROR, 0);
  if (taskbar_) taskbar_->ShowEnd(withErrors);
  // The lines the worker only queued; taken at once should the queue be full.
  if (!::PostMessageW(hwnd(), WM_STATUS_LINES, 0, 0)) OnStatusLines();
  if (closeWhenFinished_) EndDialog(IDCANCEL);
}

void CQVRFileCleanerDlg::UpdateProgress() {
  if (auto report = ctx_.status.TakeProgress()) ShowProgress(*report);
}

void CQVRFileCleanerDlg::ShowProgress(const ProgressReport& report) {
  HWND bar = Item(IDC_PROGRESS);
  if (report.marquee != marquee_) {
    // The style is on while the marquee runs, and only then: a bar with it shows no position.
    marquee_ = report.marquee;
    const LONG_PTR style = ::GetWindowLongPtrW(bar, GWL_STYLE);
    if (!marquee_) ::SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    ::SetWindowLongPtrW(bar, GWL_STYLE, marquee_ ? style | PBS_MARQUEE : style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    if (marquee_) ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
  }
  if (!marquee_) ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(report.permille), 0);
  if (WindowText(Item(IDC_STAGE)) != report.stage) ::SetDlgItemTextW(hwnd(), IDC_STAGE, report.stage.c_str());
  if (taskbar_) taskbar_->Show(report.permille, kProgressScale, report.marquee);
}

// Appends only what the pane does not show yet: replacing the whole text for every message would
// make a long run cost time quadratic in the log's length.
void CQVRFileCleanerDlg::UpdatePane() {
  HWND pane = Item(IDC_STATUS_PANE);
  const std::wstring& text = ctx_.status.StatusText();
  if (text.size() < shown_) {
    ::SetWindowTextW(pane, text.c_str());
  } else if (text.size() > shown_) {
    const LPARAM end = ::GetWindowTextLengthW(pane);
    ::SendMessageW(pane, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str() + shown_));
  }
  shown_ = text.size();
  const LRESULT lines = ::SendMessageW(pane, EM_GETLINECOUNT, 0, 0);
  ::SendMessageW(pane, EM_LINESCROLL, 0, lines);
}

// Lines shown on this thread come from the steps that hold it before the worker starts: painting
// now lets the user follow them, and looking at the queue tells Windows the window still responds.
void CQVRFileCleanerDlg::ShowProgressNow() {
  for (int id : {IDC_STATUS_PANE, IDC_PROCEED, IDC_PROGRESS, IDC_STAGE}) ::UpdateWindow(Item(id));
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

bool CQVRFileCleanerDlg::ClientRect(int id, RECT& rect) const {
  HWND control = Item(id);
  if (!control || !::GetWindowRect(control, &rect)) return false;
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
  return true;
}

void CQVRFileCleanerDlg::OnSize(int width, int height) {
  RECT pane, description, proceed, save;
  if (!ClientRect(IDC_STATUS_PANE, pane)) return;  // still being created
  ::MoveWindow(Item(IDC_STATUS_PANE), pane.left, pane.top, width - 2 * pane.left, height - pane.left - pane.top, TRUE);

  if (!ClientRect(IDC_DESCRIPTION, description)) return;
  ::InvalidateRect(hwnd(), &description, TRUE);
  ::MoveWindow(Item(IDC_DESCRIPTION), description.left, description.top, width - 5 * description.left,
               description.bottom - description.top, TRUE);

  if (!ClientRect(IDC_PROCEED, proceed)) return;
  ::InvalidateRect(hwnd(), &proceed, TRUE);
  const int proceedWidth = proceed.right - proceed.left;
  const int inset = Scaled(kButtonInset, WindowDpi(hwnd()));
  ::MoveWindow(Item(IDC_PROCEED), width - proceedWidth - inset, proceed.top, proceedWidth, proceed.bottom - proceed.top,
               TRUE);

  // The Save button keeps its distance to Proceed's right edge as it was before the move.
  if (!ClientRect(IDC_SAVE, save)) return;
  ::InvalidateRect(hwnd(), &save, TRUE);
  const int saveMove = width - proceed.right - inset;
  ::MoveWindow(Item(IDC_SAVE), save.left + saveMove, save.top, save.right - save.left, save.bottom - save.top, TRUE);

  // The stage's words keep their distance to Save, so a wider window shows more of them.
  RECT stage;
  if (!ClientRect(IDC_STAGE, stage)) return;
  ::InvalidateRect(hwnd(), &stage, TRUE);
  ::MoveWindow(Item(IDC_STAGE), stage.left, stage.top, stage.right - stage.left + saveMove, stage.bottom - stage.top,
               TRUE);
}

void CQVRFileCleanerDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(hwnd(), &paint);
  ::SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::EndPaint(hwnd(), &paint);
}

}  // namespace kdc::win32
