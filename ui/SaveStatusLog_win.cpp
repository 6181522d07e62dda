#include "ui/SaveStatusLog_win.h"

#include <cderr.h>
#include <commdlg.h>

#include <cwchar>
#include <vector>

#include "app/RunFiles_win.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"
#include "platform/win32/ErrorText.h"

namespace kdc::win32 {

std::wstring DefaultLogPath(const std::wstring& desktop) {
  std::wstring path = desktop + L"\\Removerlog.txt";
  return path.size() < kMaxPathChars ? path : std::wstring();
}

std::wstring SaveDialogFailure(DWORD dialogError) {
  if (dialogError == 0) return {};  // cancelled
  if (dialogError == FNERR_BUFFERTOOSMALL)
    return L"The status log was not saved: the chosen path is longer than " + std::to_wstring(kMaxPathChars - 1) +
           L" characters. Please choose a shorter one.";
  wchar_t code[16] = {};
  ::wsprintfW(code, L"0x%04X", dialogError);
  return L"The status log was not saved: the save dialog failed (error " + std::wstring(code) + L").";
}

std::wstring WindowText(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  int copied = ::GetWindowTextW(window, buffer.data(), length + 1);
  return std::wstring(buffer.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

void SaveStatusLog(HWND dialog, HWND pane, IFolders& folders, const RunState& run) {
  std::wstring desktop;
  if (!folders.ShellFolderPath(ShellFolder::Desktop, desktop)) return;
  std::wstring defaultPath = DefaultLogPath(desktop);

  wchar_t file[kMaxPathChars] = {};
  defaultPath.copy(file, defaultPath.size());
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = L"Text Files (*.txt)\0*.txt\0Run report (*.json)\0*.json\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kMaxPathChars;
  ofn.lpstrInitialDir = defaultPath.empty() ? desktop.c_str() : nullptr;
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  if (!::GetSaveFileNameW(&ofn)) {
    // A path the dialog cannot hand back ends it as a cancel would; the user must learn of it.
    const std::wstring failure = SaveDialogFailure(::CommDlgExtendedError());
    if (!failure.empty()) ::MessageBoxW(dialog, failure.c_str(), nullptr, MB_OK | MB_ICONERROR);
    return;
  }

  const bool report = ofn.nFilterIndex == 2;
  std::wstring path = file;
  DWORD error = ERROR_SUCCESS;
  if (report) {
    path = ReportPathFor(path);
    ReportFile out;
    error = out.Open(path);
    if (!error) error = out.Commit(RunReportText(run, RunExitCode(run)));
  } else {
    error = WriteStatusLogFile(path, WindowText(pane));
  }
  if (error != ERROR_SUCCESS) {
    std::wstring message =
        std::wstring(report ? L"The report" : L"The status log") + L" could not be saved to\n" + path + L"\n\n" +
        (error == kFileThroughLink ? L"It is reached through a link and could be another file." : ErrorText(error));
    ::MessageBoxW(dialog, message.c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
}

std::wstring ReportPathFor(const std::wstring& chosen) {
  auto endsWith = [&chosen](const wchar_t* end) {
    const std::size_t length = std::wcslen(end);
    return chosen.size() >= length && _wcsicmp(chosen.c_str() + chosen.size() - length, end) == 0;
  };
  if (endsWith(L".json")) return chosen;
  // The dialog's default name and extension are the log's.
  if (endsWith(L".txt")) return chosen.substr(0, chosen.size() - 4) + L".json";
  return chosen + L".json";
}

}  // namespace kdc::win32
