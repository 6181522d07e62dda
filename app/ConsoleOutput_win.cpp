#include "app/ConsoleOutput_win.h"

#include <windows.h>

#include <string>

namespace kdc::win32 {
namespace {

bool Usable(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

ConsoleOutput::ConsoleOutput() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!Usable(handle) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    opened_.reset(::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    handle = opened_.get();
  }
  if (!Usable(handle)) return;
  DWORD mode = 0;
  handle_ = handle;
  console_ = ::GetConsoleMode(handle, &mode) != FALSE;
}

void ConsoleOutput::Write(const std::wstring& text) {
  if (!handle_ || text.empty()) return;
  HANDLE handle = handle_;
  DWORD written = 0;
  if (console_) {
    ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace kdc::win32
