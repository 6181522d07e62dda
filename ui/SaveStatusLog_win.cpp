#include "ui/SaveStatusLog_win.h"

#include <cderr.h>
#include <commdlg.h>

#include <vector>

#include "platform/PathText.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

std::wstring DefaultLogPath(const std::wstring& desktop) {
  std::wstring path = desktop + L"\\Removerlog.txt";
  return path.size() < kMaxPathChars ? path : std::wstring();
}

DWORD WriteStatusLogFile(const std::wstring& path, const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 2, "the log is written as the UTF-16 code units of the pane");
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD written = 0;
  if (!::WriteFile(file.get(), text.data(), bytes, &written, nullptr)) return ::GetLastError();
  if (written != bytes) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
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

void SaveStatusLog(HWND dialog, HWND pane, IFolders& folders) {
  std::wstring desktop;
  if (!folders.ShellFolderPath(ShellFolder::Desktop, desktop)) return;
  std::wstring defaultPath = DefaultLogPath(desktop);

  wchar_t file[kMaxPathChars] = {};
  defaultPath.copy(file, defaultPath.size());
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = L"Text Files (*.txt)\0*.txt\0";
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

  DWORD error = WriteStatusLogFile(file, WindowText(pane));
  if (error != ERROR_SUCCESS) {
    std::wstring message = L"The status log could not be saved to\n" + std::wstring(file) + L"\n\n" +
                           ErrorText(error);
    ::MessageBoxW(dialog, message.c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
}

}  // namespace kdc::win32
