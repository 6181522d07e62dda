#include "app/Elevation_win.h"

#include "app/ConsoleOutput_win.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

bool TokenIsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

std::optional<int> RefuseWithoutElevation(const RunOptions& options) {
  UniqueHandle token;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) && TokenIsElevated(token.get()))
    return std::nullopt;
  return RefuseToRun(options, kAdministratorRightsNeeded);
}

int RefuseToRun(const RunOptions& options, const wchar_t* why) {
  if (options.Quiet)
    ConsoleOutput().Write(std::wstring(why) + L"\r\n");
  else
    ::MessageBoxW(nullptr, why, L"Kestrovan Driver File Cleaner", MB_OK | MB_ICONWARNING);
  return kExitCompletedWithErrors;
}

}  // namespace kdc::win32
