#pragma once
// Published driver packages held in memory: each one an oemN.inf in the Windows INF folder of the
// simulated disk (read by the engine through the file-system seam) with what Windows keeps beside
// it: the name it was published from and its driver-store copy.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/DriverStore.h"
#include "platform/sim/SimFileSystem.h"
#include "platform/sim/SimFolders.h"

namespace kdc::sim {

struct SimDriverPackage {
  std::wstring publishedName;              // oemN.inf
  std::wstring originalName;               // empty: Windows recorded none
  bool inDriverStore = true;               // SetupGetInfDriverStoreLocationW finds its copy
  Win32Error removeError = kErrorSuccess;  // either removal fails with this
  bool restartNeeded = false;              // DiUninstallDriverW reports a needed restart
};

enum class InfEncoding { Utf16WithBom, Utf8WithBom, Utf8, Ansi };

class SimDriverStore : public IDriverStore {
 public:
  SimDriverStore(SimFileSystem& files, SimFolders& folders) : files_(files), folders_(folders) {}

  // Publishes a package whose INF names the provider through [Strings] and lists the hardware ids
  // in a decorated model section. Ansi writes each character as one byte.
  SimDriverPackage& Add(const std::wstring& publishedName, const std::wstring& originalName,
                        const std::wstring& provider, const std::vector<std::wstring>& hardwareIds,
                        InfEncoding encoding = InfEncoding::Utf16WithBom);
  // Publishes a package whose INF holds exactly these bytes.
  SimDriverPackage& AddRaw(const std::wstring& publishedName, const std::wstring& originalName,
                           std::vector<std::uint8_t> bytes);
  static std::wstring InfText(const std::wstring& provider, const std::vector<std::wstring>& hardwareIds);
  static std::vector<std::uint8_t> Encode(const std::wstring& text, InfEncoding encoding);

  std::wstring InfFolder() const { return folders_.windowsFolder + L"\\INF"; }
  const SimDriverPackage* Find(const std::wstring& publishedName) const;
  std::vector<std::wstring> PublishedNames() const;

  bool diUninstallExported = true;       // false: before Windows 10 1703, and Wine 8
  bool storeLocationImplemented = true;  // false: ERROR_CALL_NOT_IMPLEMENTED, as Wine 8 answers
  std::vector<std::wstring> removals;    // "<function> <name>" for each removal that succeeded

  bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) override;
  bool OriginalInfName(const std::wstring& infPath, std::wstring& name) override;
  bool HasDiUninstallDriver() override { return diUninstallExported; }
  Win32Error DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) override;
  Win32Error SetupUninstallOEMInfW(const std::wstring& infFileName) override;
  // Publishes the INF as the next free oemN.inf, its folder's files copied into the store folder
  // DriverStoreLocation then names.
  Win32Error AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) override;
  Win32Error addError = kErrorSuccess;  // AddDriverPackage fails with this
  // The package's folder in the driver store, and its INF there, which AddRaw puts on the disk.
  std::wstring StoreFolder(const SimDriverPackage& package) const;

 private:
  SimDriverPackage* Published(const std::wstring& infPath);  // by the full path in the INF folder
  Win32Error Remove(SimDriverPackage& package, const wchar_t* function);

  SimFileSystem& files_;
  SimFolders& folders_;
  std::deque<SimDriverPackage> packages_;
};

}  // namespace kdc::sim
