#include "helpers/WinTestUtil.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win32/SystemLibrary.h"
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

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string UnixName(const std::wstring& path) {
  using UnixNameFn = char*(__cdecl*)(const wchar_t*);
  static const auto unixName =
      win32::ProcAddress<UnixNameFn>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (!name) return {};
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

bool LinuxSymlink(const std::wstring& target, const std::wstring& link) {
  std::wstring command = L"/bin/ln -s";
  for (const std::wstring* path : {&target, &link}) {
    const std::string text = UnixName(*path);
    if (text.empty()) return false;
    command += L" \"" + std::wstring(text.begin(), text.end()) + L"\"";
  }
  if (RunAndWait(L"Z:\\bin\\ln", command) != 0) return false;
  // Wine may answer the wait for a Linux program before that program has done its work.
  for (int attempt = 0; attempt < 50; ++attempt, Sleep(100))
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return false;
}

}  // namespace kdc::wintest
