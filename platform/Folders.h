#pragma once
// Standard folders, the Windows width and machine questions, how Windows started, the clock.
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

// How Windows was started: GetSystemMetrics(SM_CLEANBOOT).
enum class BootMode : std::uint32_t { Normal = 0, SafeMode = 1, SafeModeWithNetwork = 2 };

// IMAGE_FILE_MACHINE_* values.
inline constexpr std::uint16_t kMachineUnknown = 0;
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;

// Which machine Windows runs on, and whether it runs x64 programs.
struct MachineAnswer {
  // IsWow64Process2's native machine; where Windows lacks it (before Windows 10 1709, when there
  // was no Windows on ARM64 to run x86 programs) GetNativeSystemInfo's processor architecture.
  std::uint16_t native = kMachineUnknown;
  // Whether x64 code runs in user mode: GetMachineTypeAttributes(IMAGE_FILE_MACHINE_AMD64), which
  // Windows 11 has and Windows 10 on ARM64, where x64 programs cannot run, lacks.
  bool x64Runs = false;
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
  virtual BootMode Boot() = 0;
  virtual MachineAnswer Machine() = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::uint32_t TickCount() = 0;  // GetTickCount, wraps at 2^32
  virtual void Sleep(std::uint32_t ms) = 0;
};

}  // namespace kdc
