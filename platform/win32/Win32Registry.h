#pragma once
#include <windows.h>

#include "platform/Registry.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

using RegDeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// The registry of the running process's default view: no view flag is ever passed.
class Win32Registry : public IRegistry {
 public:
  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override;
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override;
  // Looks "RegDeleteKeyExW" up in Advapi32.dll each time it is asked: the run remembers the answer.
  bool HasRegDeleteKeyEx() override;
};

}  // namespace kdc::win32
