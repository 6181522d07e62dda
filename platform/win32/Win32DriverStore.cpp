#include "platform/win32/Win32DriverStore.h"

#include <setupapi.h>

#include <cstddef>
#include <vector>

#include "platform/win32/SystemLibrary.h"

namespace kdc::win32 {
namespace {

using StoreLocationFunction = BOOL(WINAPI*)(PCWSTR, PSP_ALTPLATFORM_INFO, PCWSTR, PWSTR, DWORD, PDWORD);

}  // namespace

bool Win32DriverStore::DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) {
  // Windows Vista and later; setupapi.dll is already loaded, as the program links it.
  HMODULE setupapi = ::GetModuleHandleW(L"setupapi.dll");
  auto location = ProcAddress<StoreLocationFunction>(setupapi, "SetupGetInfDriverStoreLocationW");
  if (!location) return false;
  wchar_t buffer[MAX_PATH] = {};
  if (!location(infPath.c_str(), nullptr, nullptr, buffer, MAX_PATH, nullptr)) return false;
  storePath.assign(buffer, wcsnlen(buffer, MAX_PATH));
  return storePath.size() < MAX_PATH;
}

bool Win32DriverStore::OriginalInfName(const std::wstring& infPath, std::wstring& name) {
  DWORD size = 0;
  if (!::SetupGetInfInformationW(infPath.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, nullptr, 0, &size) || size == 0)
    return false;
  std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<PSP_INF_INFORMATION>(storage.data());
  if (!::SetupGetInfInformationW(infPath.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, info, size, nullptr)) return false;
  SP_ORIGINAL_FILE_INFO_W original = {};
  original.cbSize = sizeof(original);
  if (!::SetupQueryInfOriginalFileInformationW(info, 0, nullptr, &original)) return false;
  name.assign(original.OriginalInfName, wcsnlen(original.OriginalInfName, MAX_PATH));
  return true;
}

bool Win32DriverStore::HasDiUninstallDriver() {
  if (!lookedUp_) {
    lookedUp_ = true;
    newdev_.reset(::LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    diUninstallDriver_ = ProcAddress<DiUninstallDriverFunction>(newdev_.get(), "DiUninstallDriverW");
  }
  return diUninstallDriver_ != nullptr;
}

Win32Error Win32DriverStore::DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) {
  needReboot = false;
  if (!HasDiUninstallDriver()) return ERROR_CALL_NOT_IMPLEMENTED;
  // With somewhere to put it, the call reports a needed restart instead of asking the user.
  BOOL reboot = FALSE;
  if (!diUninstallDriver_(nullptr, infPath.c_str(), 0, &reboot)) return ::GetLastError();
  needReboot = reboot != FALSE;
  return ERROR_SUCCESS;
}

Win32Error Win32DriverStore::SetupUninstallOEMInfW(const std::wstring& infFileName) {
  if (!::SetupUninstallOEMInfW(infFileName.c_str(), SUOI_FORCEDELETE, nullptr)) return ::GetLastError();
  return ERROR_SUCCESS;
}

Win32Error Win32DriverStore::AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD needed = 0;
    if (::SetupCopyOEMInfW(infPath.c_str(), nullptr, SPOST_PATH, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &needed, nullptr)) {
      publishedInf.assign(buffer.c_str(), wcsnlen(buffer.c_str(), buffer.size()));
      return ERROR_SUCCESS;
    }
    const DWORD error = ::GetLastError();
    // The package is in the store by now; only its published path did not fit, so ask again.
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return error;
    buffer.assign(needed, L'\0');
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace kdc::win32
