#pragma once
// Driver-store seam: where a published driver package came from, and removing one. The published
// INF files themselves are read through the file-system seam.
#include <string>

#include "platform/Win32Values.h"

namespace kdc {

class IDriverStore {
 public:
  virtual ~IDriverStore() = default;
  // SetupGetInfDriverStoreLocationW for a published INF (full path): the full path of its copy in
  // the driver store, whose file name is the name the package was published from. False when the
  // call fails or the path does not fit MAX_PATH.
  virtual bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) = 0;
  // SetupGetInfInformationW (INFINFO_INF_NAME_IS_ABSOLUTE) and SetupQueryInfOriginalFileInformationW
  // for a published INF: OriginalInfName as Windows recorded it at publishing. False when it fails.
  virtual bool OriginalInfName(const std::wstring& infPath, std::wstring& name) = 0;
  // Whether newdev.dll, loaded from the system folder only, exports DiUninstallDriverW
  // (Windows 10 1703 and later).
  virtual bool HasDiUninstallDriver() = 0;
  // DiUninstallDriverW(no window, infPath, 0, &needReboot): detaches the package from its devices
  // and removes it from the driver store. kErrorSuccess or GetLastError.
  virtual Win32Error DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) = 0;
  // SetupUninstallOEMInfW(infFileName, SUOI_FORCEDELETE, nullptr), given the published file name
  // only. kErrorSuccess or GetLastError.
  virtual Win32Error SetupUninstallOEMInfW(const std::wstring& infFileName) = 0;
  // SetupCopyOEMInfW(infPath, nullptr, SPOST_PATH, 0, ...): the package whose INF is at infPath (its
  // files beside it, in a folder only administrators can change) added to the driver store and
  // published again; publishedInf is the published INF's full path. kErrorSuccess or GetLastError.
  virtual Win32Error AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) = 0;
};

}  // namespace kdc
