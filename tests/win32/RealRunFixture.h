#pragma once
// The real machine, a run state and a status channel, for running stage operations under Wine.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/run/Context.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Win32Machine.h"
#include "tests/common/TestText.h"

namespace kdc::test {

// A window that only collects what the run posts; lines are read from the channel afterwards.
struct CollectingWindow : IWindow {
  bool Post(std::uint32_t) override { return true; }
};

struct RealRunFixture {
  RealRunFixture() { channel.InitStatusChannel(); }
  // The whole status text so far, pending lines included.
  std::wstring Text() {
    channel.TakePendingLines();
    return channel.StatusText();
  }
  // Every line so far, pending ones included, without their "\r\n".
  std::vector<std::wstring> Lines() { return StatusLines(Text()); }

  win32::Win32Machine machine;
  Platform os = machine.platform();
  RunState run;
  StatusChannel channel;
  CleanupContext ctx{os, run, channel};
  CollectingWindow window;
};

// Creates a key (and the keys above it) in the view the flag names; 0 is the native view.
inline bool CreateKey(HKEY root, const std::wstring& path, REGSAM view = 0, const wchar_t* value = nullptr,
                      const std::wstring& data = L"", DWORD type = REG_SZ) {
  win32::UniqueKey key;
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr))
    return false;
  if (!value) return true;
  return ::RegSetValueExW(key.get(), value, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0) {
  win32::UniqueKey key;
  return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

// Removes a key with everything below it; a 64-bit test reaches the 32-bit view by its path.
inline void DeleteTree(HKEY root, const std::wstring& path) { ::RegDeleteTreeW(root, path.c_str()); }

}  // namespace kdc::test
