#pragma once
// Windows Installer on the simulated machine: products registered in the uninstall key, and the
// command-line program in the system folder, which understands "/qn /x {code}" (with a verbose log
// "/l*v <file>" or not, then "REBOOT=ReallySuppress" or not) and removes the product's uninstall entry and its installer
// registration. Exit codes and the time it keeps its global mutex are scripted; a product whose
// installer registration or cached package is gone answers as Windows Installer does, and so does
// every uninstall in Safe Mode without the service registered for it (1652).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/InstallerRegistry.h"
#include "platform/sim/SimMachine.h"

namespace kdc::sim {

// Each member a product may leave out has an initializer, so a designated initializer may skip it.
struct SimProduct {
  std::wstring code;  // braced product code; also the uninstall subkey's name unless keyName is set
  std::wstring name;
  std::wstring publisher;
  std::wstring version;
  std::wstring uninstallString = {};  // empty: "MsiExec.exe /I" followed by the code
  RegView view = RegView::Wow32;      // a 32-bit package on a 64-bit Windows
  std::wstring keyName = {};
  std::uint32_t exitCode = 0;            // what msiexec /x answers for it
  std::uint32_t mutexHoldMs = 0;         // how long Global\_MSIExecute outlives the process
  int busyRuns = 0;                      // the first runs answer 1618: another installation is in progress
  std::vector<std::wstring> files = {};  // files and (then empty) folders the package removes, in order
  // The package schedules a restart: without REBOOT=ReallySuppress Windows restarts at the end of
  // the uninstall (1641), with it the answer is 3010.
  bool schedulesRestart = false;
  // Writes what Windows Installer keeps of an installed product: its product, feature, upgrade-code
  // and per-user keys and a cached package in the Windows Installer folder.
  bool installerKeys = false;
  std::wstring upgradeCode = L"{0D0C0B0A-0000-1111-2222-333344445555}";
  bool sourceGone = false;  // the package's source is gone: without its cached copy it answers 1612
};

class SimInstaller {
 public:
  explicit SimInstaller(SimMachine& machine);
  SimInstaller(const SimInstaller&) = delete;
  SimInstaller& operator=(const SimInstaller&) = delete;

  SimRegNode& Add(const SimProduct& product);  // writes the product's uninstall entry
  bool IsRegistered(const SimProduct& product);
  // Whether anything of the installer's own registration of the product is left, key or value.
  bool HasInstallerRegistration(const SimProduct& product);
  static std::wstring CachedPackage(const SimProduct& product);

  static constexpr std::uint32_t kInvalidCommandLine = 1639;
  static constexpr std::uint32_t kOpenLogFailed = 1622;
  static constexpr std::uint32_t kUnknownProduct = 1605;
  static constexpr std::uint32_t kInstallInProgress = 1618;
  static constexpr std::uint32_t kServiceSafeBoot = 1652;  // ERROR_INSTALL_SERVICE_SAFEBOOT
  static constexpr std::uint32_t kSourceUnavailable = 1612;
  static constexpr std::uint32_t kSuccessRebootInitiated = 1641;
  static constexpr std::uint32_t kSuccessRebootRequired = 3010;

  std::vector<std::wstring> commandLines;  // every command line it was started with
  std::vector<std::uint32_t> startedAt;    // the clock's tick at each start
  std::vector<std::wstring> removed;       // codes of the products it removed
  std::vector<std::wstring> logs;          // the verbose logs it wrote
  bool windowsRestarted = false;           // an uninstall restarted Windows in the middle of the run

 private:
  std::uint32_t Run(const ProcessStart& start);
  ProductState StateOf(const std::wstring& code);
  bool IsKnown(const SimProduct& product);
  std::uint32_t Uninstall(SimProduct& product, bool restartSuppressed);
  void AddInstallerKeys(const SimProduct& product);
  void RemoveInstallerKeys(const SimProduct& product);
  static std::wstring EntryPath(const SimProduct& product);

  SimMachine& machine_;
  std::vector<SimProduct> products_;
};

}  // namespace kdc::sim
