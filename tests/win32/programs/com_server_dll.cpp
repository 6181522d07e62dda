// A COM server in shape only: unregistering writes "<own path>.unregistered", so a test can see that
// the registration tool reached it.
#include <windows.h>

#include "platform/win32/UniqueHandle.h"

namespace {
HMODULE self = nullptr;

long WriteMarker(const wchar_t* ending) {
  wchar_t path[MAX_PATH + 32] = {};
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  lstrcatW(path, ending);
  kdc::win32::UniqueFileHandle file(
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? S_OK : E_FAIL;
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

// No arguments, so the calling convention does not matter and the names stay undecorated.
extern "C" __declspec(dllexport) long DllRegisterServer() { return WriteMarker(L".registered"); }
extern "C" __declspec(dllexport) long DllUnregisterServer() { return WriteMarker(L".unregistered"); }
