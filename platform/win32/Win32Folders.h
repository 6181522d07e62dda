#pragma once
#include "platform/Folders.h"

namespace kdc::win32 {

class Win32Folders : public IFolders {
 public:
  bool SystemFolder(std::wstring& out) override;
  bool WindowsFolder(std::wstring& out) override;
  bool ShellFolderPath(ShellFolder which, std::wstring& out) override;
  Wow64DirectoryAnswer SystemWow64Folder() override;
};

class Win32Clock : public IClock {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t ms) override;
};

}  // namespace kdc::win32
