#include "helpers/WinTestUtil.h"

#include <vector>

#include "platform/win32/UniqueHandle.h"

namespace kdc::wintest {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

void PumpDialogMessages(HWND dialog) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH] = {};
  GetSystemDirectoryW(path, MAX_PATH);
  return path;
}

int RunAndWait(const std::wstring& application, const std::wstring& commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  win32::UniqueProcessInformation info;
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      info.put()))
    return -1;
  WaitForSingleObject(info.get().hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.get().hProcess, &code);
  return static_cast<int>(code);
}

std::string Narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool LinuxSymlink(const std::wstring& target, const std::wstring& link) {
  using UnixNameFn = char*(__cdecl*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  std::wstring command = L"/bin/ln -s";
  for (const std::wstring* path : {&target, &link}) {
    char* name = unixName(path->c_str());
    if (!name) return false;
    const std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    command += L" \"" + std::wstring(text.begin(), text.end()) + L"\"";
  }
  if (RunAndWait(L"Z:\\bin\\ln", command) != 0) return false;
  // Wine may answer the wait for a Linux program before that program has done its work.
  for (int attempt = 0; attempt < 50; ++attempt, Sleep(100))
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return false;
}

}  // namespace kdc::wintest
