// Started by the hand-off test through the hand-off: records the path it was started from and,
// beside it, the command line it was given.
#include <windows.h>

int main() {
  wchar_t self[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t record[MAX_PATH + 16] = {};
  lstrcpyW(record, self);
  lstrcatW(record, L".started");
  HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, self, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  lstrcpyW(record, self);
  lstrcatW(record, L".args");
  file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const wchar_t* commandLine = GetCommandLineW();
  WriteFile(file, commandLine, lstrlenW(commandLine) * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return 42;
}
