#include "ui/SaveStatusLog_win.h"

#include <cderr.h>
#include <commdlg.h>
#include <shlobj.h>

#include <vector>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

std::wstring SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  const UniqueLocalMemory owned(buffer);
  return length ? std::wstring(buffer, length) : L"Error " + std::to_wstring(error) + L".";
}

bool DesktopFolder(std::wstring& out) {
  wchar_t buffer[kPathCapacity] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
  out = buffer;
  return true;
}

}  // namespace

std::wstring DefaultLogPath(const std::wstring& desktop) {
  std::wstring path = desktop + L"\\Removerlog.txt";
  return path.size() < kPathCapacity ? path : std::wstring();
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
    return L"The status log was not saved: the chosen path is longer than " + std::to_wstring(kPathCapacity - 1) +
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

void SaveStatusLog(HWND dialog, HWND pane) {
  std::wstring desktop;
  if (!DesktopFolder(desktop)) return;
  std::wstring defaultPath = DefaultLogPath(desktop);

  wchar_t file[kPathCapacity] = {};
  defaultPath.copy(file, defaultPath.size());
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = L"Text Files (*.txt)\0*.txt\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kPathCapacity;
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
                           SystemMessage(error);
    ::MessageBoxW(dialog, message.c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
}

}  // namespace kdc::win32
