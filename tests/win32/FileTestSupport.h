#pragma once
// Small file helpers for the Windows tests of file removal.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "engine/targets/FileList.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::test {

inline std::wstring ExeFolder() { return wintest::ProgramFolder(); }

inline std::wstring TempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = temp;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder + L"\\" + name;
}

inline bool MakeFolder(const std::wstring& path) {
  int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  return result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS;
}

inline bool WriteFile(const std::wstring& path, const char* text = "x", DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  MakeFolder(path.substr(0, path.rfind(L'\\')));
  win32::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
  if (!file) return false;
  DWORD written = 0;
  ::WriteFile(file.get(), text, lstrlenA(text), &written, nullptr);
  return true;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file list as one text for expectations: each path, "*" for Unregister, "+" for TakeOwnership,
// "=" for a folder, and a line end.
inline std::wstring ListText(const FileList& list) {
  std::wstring text;
  for (const auto& entry : list.entries)
    text += entry.path + (entry.options.Unregister ? L"*" : L"") + (entry.options.TakeOwnership ? L"+" : L"") +
            (entry.options.IsFolder ? L"=" : L"") + L"\n";
  return text;
}

}  // namespace kdc::test
