// A library planted beside a program under the name of a library the program loads. When it is
// loaded it appends its own file name to the file named by KDC_PLANTED_RECORD and refuses to load.
#include <windows.h>

#include "platform/win32/UniqueHandle.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t record[MAX_PATH] = {}, name[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(self, name, MAX_PATH);
  if (GetEnvironmentVariableW(L"KDC_PLANTED_RECORD", record, MAX_PATH) - 1 < MAX_PATH - 1 && length) {
    kdc::win32::UniqueFileHandle file(
        CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (file) {
      name[length] = L'\n';
      DWORD written = 0;
      WriteFile(file.get(), name, (length + 1) * sizeof(wchar_t), &written, nullptr);
    }
  }
  return FALSE;
}
