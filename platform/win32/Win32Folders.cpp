#include "platform/win32/Win32Folders.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/PathText.h"
#include "platform/win32/SystemLibrary.h"

namespace kdc::win32 {
namespace {

// The folder calls return the length copied, 0 on failure, or the size needed when the folder does
// not fit; only a copied folder counts.
bool TakeFolder(UINT length, const wchar_t* buffer, std::wstring& out) {
  if (length == 0 || length >= kMaxPathChars) return false;
  out.assign(buffer, length);
  return true;
}

int Csidl(ShellFolder which) {
  switch (which) {
    case ShellFolder::ProgramFiles:
      return CSIDL_PROGRAM_FILES;
    case ShellFolder::ProgramFilesCommon:
      return CSIDL_PROGRAM_FILES_COMMON;
    case ShellFolder::LocalAppData:
      return CSIDL_LOCAL_APPDATA;
    case ShellFolder::RoamingAppData:
      return CSIDL_APPDATA;
    case ShellFolder::CommonAppData:
      return CSIDL_COMMON_APPDATA;
    case ShellFolder::Desktop:
      return CSIDL_DESKTOP;
  }
  return -1;
}

}  // namespace

bool Win32Folders::SystemFolder(std::wstring& out) {
  wchar_t buffer[kMaxPathChars] = {};
  return TakeFolder(::GetSystemDirectoryW(buffer, kMaxPathChars), buffer, out);
}

bool Win32Folders::WindowsFolder(std::wstring& out) {
  wchar_t buffer[kMaxPathChars] = {};
  return TakeFolder(::GetWindowsDirectoryW(buffer, kMaxPathChars), buffer, out);
}

bool Win32Folders::ShellFolderPath(ShellFolder which, std::wstring& out) {
  wchar_t buffer[kMaxPathChars] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, Csidl(which), nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
  out = buffer;
  return true;
}

Wow64DirectoryAnswer Win32Folders::SystemWow64Folder() {
  Wow64DirectoryAnswer answer;
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  answer.kernel32Loaded = kernel32 != nullptr;
  if (!kernel32) return answer;
  // Looked up by name so the program also starts on a Windows that lacks the call.
  using GetWow64Dir = UINT(WINAPI*)(LPWSTR, UINT);
  auto call = ProcAddress<GetWow64Dir>(kernel32, "GetSystemWow64DirectoryW");
  answer.exportFound = call != nullptr;
  if (!call) return answer;
  wchar_t buffer[kMaxPathChars] = {};
  answer.length = call(buffer, kMaxPathChars);
  if (answer.length == 0) {
    answer.error = ::GetLastError();
  } else if (answer.length < kMaxPathChars) {
    answer.folder.assign(buffer, answer.length);
  }
  return answer;
}

BootMode Win32Folders::Boot() {
  switch (::GetSystemMetrics(SM_CLEANBOOT)) {
    case 1:
      return BootMode::SafeMode;
    case 2:
      return BootMode::SafeModeWithNetwork;
    default:
      return BootMode::Normal;
  }
}

MachineAnswer Win32Folders::Machine() {
  MachineAnswer answer;
  // kernel32 is in every process: asked by module, nothing is loaded from any folder. Looked up by
  // name so the program also starts on a Windows that lacks the calls.
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  USHORT process = 0, native = 0;
  if (auto isWow64Process2 = ProcAddress<IsWow64Process2Fn>(kernel32, "IsWow64Process2");
      isWow64Process2 && isWow64Process2(::GetCurrentProcess(), &process, &native)) {
    answer.native = native;
  } else {
    SYSTEM_INFO info = {};
    ::GetNativeSystemInfo(&info);
    answer.native = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? kMachineAmd64
                    : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? kMachineI386
                                                                                  : kMachineUnknown;
  }
  if (answer.native == kMachineAmd64) {
    answer.x64Runs = true;
  } else if (answer.native == kMachineArm64) {
    using GetMachineTypeAttributesFn = HRESULT(WINAPI*)(USHORT, int*);
    constexpr int kUserEnabled = 0x1;  // MACHINE_ATTRIBUTES' UserEnabled
    int attributes = 0;
    auto getAttributes = ProcAddress<GetMachineTypeAttributesFn>(kernel32, "GetMachineTypeAttributes");
    answer.x64Runs = getAttributes && SUCCEEDED(getAttributes(kMachineAmd64, &attributes)) &&
                     (attributes & kUserEnabled) != 0;
  }
  return answer;
}

}  // namespace kdc::win32
