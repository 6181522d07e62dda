// Started by the hand-off test in place of the 64-bit program. Writes a record (UTF-16 lines
// "key=value") to the file named by KDC_HANDOFF_RECORD: the path it was started from, its command
// line, its current folder, and what it got of the starter's handles. Its exit code, 42, tells the test it ran.
#include <windows.h>

#include <cwchar>
#include <cstdlib>
#include <string>

#include "platform/win32/UniqueHandle.h"

namespace {

// "volume:index" of the file behind a handle, "none" when it is no file or pipe.
std::wstring Identity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle || handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return L"none";
  return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L"." +
         std::to_wstring(info.nFileIndexLow);
}

// Whether the handle value named in the variable is open in this process.
std::wstring HandleOpen(const wchar_t* variable) {
  wchar_t value[32] = {};
  if (!GetEnvironmentVariableW(variable, value, 32)) return L"unset";
  DWORD flags = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(value, nullptr, 10)));
  return GetHandleInformation(handle, &flags) ? L"1" : L"0";
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t recordPath[MAX_PATH] = {};
  DWORD recordLength = GetEnvironmentVariableW(L"KDC_HANDOFF_RECORD", recordPath, MAX_PATH);
  if (recordLength == 0 || recordLength >= MAX_PATH) return 2;

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  std::wstring record;
  record += L"started=" + std::wstring(self, length) + L"\n";
  record += L"args=" + std::wstring(GetCommandLineW()) + L"\n";
  record += L"usestdhandles=" + std::wstring((startup.dwFlags & STARTF_USESTDHANDLES) ? L"1" : L"0") + L"\n";
  record += L"stdout=" + Identity(GetStdHandle(STD_OUTPUT_HANDLE)) + L"\n";
  record += L"stderr=" + Identity(GetStdHandle(STD_ERROR_HANDLE)) + L"\n";
  record += L"bystander=" + HandleOpen(L"KDC_HANDOFF_BYSTANDER") + L"\n";
  wchar_t folder[MAX_PATH] = {};
  if (GetCurrentDirectoryW(MAX_PATH, folder) - 1 < MAX_PATH - 1) record += L"cwd=" + std::wstring(folder) + L"\n";

  kdc::win32::UniqueFileHandle file(
      CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 3;
  DWORD written = 0;
  WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr);
  file.reset();

  static const char kOutput[] = "probe output\r\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kOutput, sizeof(kOutput) - 1, &written, nullptr);
  return 42;
}
