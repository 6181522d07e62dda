/*
 * Declares the Windows implementation of the IFolders interface; it has no fields, so folders,
 * boot mode and machine type are asked anew on each call.
 */
#pragma once
#include "platform/Folders.h"

namespace kdc::win32 {

class Win32Folders : public IFolders {
 public:
  bool SystemFolder(std::wstring& out) override;
  bool WindowsFolder(std::wstring& out) override;
  bool ShellFolderPath(ShellFolder which, std::wstring& out) override;
  Wow64DirectoryAnswer SystemWow64Folder() override;
  BootMode Boot() override;
  MachineAnswer Machine() override;
};

}  // namespace kdc::win32
