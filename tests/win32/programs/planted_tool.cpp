// Stands in for a tool planted where a search path would find it: if it is ever started it leaves
// "<own path>.ran" behind.
#include <windows.h>

#include "platform/win32/UniqueHandle.h"

int main() {
  wchar_t path[MAX_PATH + 8] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  lstrcatW(path, L".ran");
  kdc::win32::UniqueFileHandle file(
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return 0;
}
