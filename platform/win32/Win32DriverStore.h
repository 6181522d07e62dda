#pragma once
#include <windows.h>

#include "platform/DriverStore.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

// SetupAPI's published INF files, and newdev.dll's DiUninstallDriverW where Windows has it. Both
// libraries come from the system folder only; the two calls that older Windows lack are looked
// up by name, so the program still starts there.
class Win32DriverStore : public IDriverStore {
 public:
  bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) override;
  bool OriginalInfName(const std::wstring& infPath, std::wstring& name) override;
  bool HasDiUninstallDriver() override;
  Win32Error DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) override;
  Win32Error SetupUninstallOEMInfW(const std::wstring& infFileName) override;
  Win32Error AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) override;

 private:
  using DiUninstallDriverFunction = BOOL(WINAPI*)(HWND, LPCWSTR, DWORD, PBOOL);
  UniqueLibrary newdev_;
  DiUninstallDriverFunction diUninstallDriver_ = nullptr;
  bool lookedUp_ = false;
};

}  // namespace kdc::win32
