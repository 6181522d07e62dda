#pragma once
// Windows Installer on the simulated machine: products registered in the uninstall key, and the
// command-line program in the system folder, which understands "/qn /x {code}" and removes the
// product's uninstall entry. Exit codes and the time it keeps its global mutex are scripted.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/SimMachine.h"

namespace kdc::sim {

// Each member a product may leave out has an initializer, so a designated initializer may skip it.
struct SimProduct {
  std::wstring code;  // braced product code; also the uninstall subkey's name unless keyName is set
  std::wstring name;
  std::wstring publisher;
  std::wstring version;
  std::wstring uninstallString = {};  // empty: "MsiExec.exe /I" followed by the code
  RegView view = RegView::Wow32;  // a 32-bit package on a 64-bit Windows
  std::wstring keyName = {};
  std::uint32_t exitCode = 0;      // what msiexec /x answers for it
  std::uint32_t mutexHoldMs = 0;   // how long Global\_MSIExecute outlives the process
  int busyRuns = 0;                // the first runs answer 1618: another installation is in progress
  std::vector<std::wstring> files = {};  // files and (then empty) folders the package removes, in order
};

class SimInstaller {
 public:
  explicit SimInstaller(SimMachine& machine);
  SimInstaller(const SimInstaller&) = delete;
  SimInstaller& operator=(const SimInstaller&) = delete;

  SimRegNode& Add(const SimProduct& product);  // writes the product's uninstall entry
  bool IsRegistered(const SimProduct& product);

  static constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  static constexpr std::uint32_t kInvalidCommandLine = 1639;
  static constexpr std::uint32_t kUnknownProduct = 1605;
  static constexpr std::uint32_t kInstallInProgress = 1618;

  std::vector<std::wstring> commandLines;  // every command line it was started with
  std::vector<std::uint32_t> startedAt;    // the clock's tick at each start
  std::vector<std::wstring> removed;       // codes of the products it removed

 private:
  std::uint32_t Run(const ProcessStart& start);
  static std::wstring EntryPath(const SimProduct& product);

  SimMachine& machine_;
  std::vector<SimProduct> products_;
};

}  // namespace kdc::sim
