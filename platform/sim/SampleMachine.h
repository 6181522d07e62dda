#pragma once
// A simulated PC with the maker's software installed the way the field sees it: two products, an
// installed model with its program folder, TWAIN and system-folder files, data folders, the
// monitor service and process, the image-acquisition service, two scanners, two published driver
// packages, machine and user registry keys; and, beside them, things of other makers and of the user that must stay.
#include <string>
#include <vector>

#include "platform/sim/SimInstaller.h"
#include "platform/sim/SimMachine.h"

namespace kdc::sim {

class SampleMachine {
 public:
  explicit SampleMachine(bool is64Bit = true);
  SampleMachine(const SampleMachine&) = delete;
  SampleMachine& operator=(const SampleMachine&) = delete;

  SimMachine machine;
  SimInstaller installer{machine};
  std::vector<std::wstring> makerFiles;  // what a run must remove
  std::vector<std::wstring> otherFiles;  // what a run must leave
  std::vector<std::wstring> makerKeys;   // "HKLM\\..." or "HKU\\...": what a run must remove
  std::vector<std::wstring> otherKeys;   // what a run must leave

 private:
  void AddFile(const std::wstring& path, bool maker);
  void AddKey(RegRoot root, const std::wstring& path, bool maker);
};

}  // namespace kdc::sim
