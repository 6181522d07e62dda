#pragma once
#include <windows.h>

#include "platform/Registry.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

// The registry of the running process's default view: no view flag is ever passed.
class Win32Registry : public IRegistry {
 public:
  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override;
  Win32Error OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) override;
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override;
  Win32Error LoadHive(const std::wstring& name, const std::wstring& file) override;
  Win32Error UnloadHive(const std::wstring& name) override;
};

}  // namespace kdc::win32
