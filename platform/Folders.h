#pragma once
// Standard folders, the Windows width question, the clock.
#include <cstdint>
#include <string>

#include "platform/Win32Values.h"

namespace kdc {

enum class ShellFolder { ProgramFiles, ProgramFilesCommon, LocalAppData, RoamingAppData, CommonAppData, Desktop };

// What the look-up of GetSystemWow64DirectoryW in the loaded kernel32.dll and its call gave.
struct Wow64DirectoryAnswer {
  bool kernel32Loaded = false;  // GetModuleHandleW("kernel32.dll")
  bool exportFound = false;     // GetProcAddress(..., "GetSystemWow64DirectoryW")
  std::uint32_t length = 0;     // the call's result (0 on failure)
  Win32Error error = 0;         // GetLastError when length is 0
  std::wstring folder;          // the folder text when length is not 0
};

class IFolders {
 public:
  virtual ~IFolders() = default;
  // Each fills a folder without a closing backslash into a 260-character buffer; false when the
  // call fails or the folder does not fit.
  virtual bool SystemFolder(std::wstring& out) = 0;                        // GetSystemDirectoryW
  virtual bool WindowsFolder(std::wstring& out) = 0;                       // GetWindowsDirectoryW
  virtual bool ShellFolderPath(ShellFolder which, std::wstring& out) = 0;  // SHGetFolderPathW
  virtual Wow64DirectoryAnswer SystemWow64Folder() = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::uint32_t TickCount() = 0;  // GetTickCount, wraps at 2^32
  virtual void Sleep(std::uint32_t ms) = 0;
};

}  // namespace kdc
