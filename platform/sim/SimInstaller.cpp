#include "platform/sim/SimInstaller.h"

#include <sstream>

#include "platform/PathText.h"

namespace kdc::sim {
namespace {

std::vector<std::wstring> Arguments(const std::wstring& commandLine) {
  std::wistringstream stream(commandLine);
  std::vector<std::wstring> words;
  for (std::wstring word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

SimInstaller::SimInstaller(SimMachine& machine) : machine_(machine) {
  machine_.processes.InstallProgram(machine_.folders.systemFolder + L"\\msiexec.exe",
                                    [this](const ProcessStart& start) { return Run(start); });
}

std::wstring SimInstaller::EntryPath(const SimProduct& product) {
  return std::wstring(kUninstallKey) + L"\\" + (product.keyName.empty() ? product.code : product.keyName);
}

SimRegNode& SimInstaller::Add(const SimProduct& product) {
  products_.push_back(product);
  SimRegNode& entry = machine_.registry.AddKey(RegRoot::LocalMachine, EntryPath(product), product.view);
  if (!product.publisher.empty()) entry.SetString(L"Publisher", product.publisher);
  if (!product.version.empty()) entry.SetString(L"DisplayVersion", product.version);
  if (!product.name.empty()) entry.SetString(L"DisplayName", product.name);
  entry.SetString(L"UninstallString", product.uninstallString.empty() ? L"MsiExec.exe /I" + product.code
                                                                       : product.uninstallString,
                  RegValueType::ExpandString);
  return entry;
}

bool SimInstaller::IsRegistered(const SimProduct& product) {
  return machine_.registry.Exists(RegRoot::LocalMachine, EntryPath(product), product.view);
}

// Only the silent removal of one product is understood; anything else is a bad command line.
std::uint32_t SimInstaller::Run(const ProcessStart& start) {
  commandLines.push_back(start.commandLine);
  startedAt.push_back(machine_.clock.now);
  auto words = Arguments(start.commandLine);
  if (words.size() != 4 || !EqualsNoCase(words[1], L"/qn") || !EqualsNoCase(words[2], L"/x"))
    return kInvalidCommandLine;
  for (auto& product : products_) {
    if (!EqualsNoCase(product.code, words[3]) || !IsRegistered(product)) continue;
    if (product.busyRuns > 0) {
      --product.busyRuns;
      return kInstallInProgress;
    }
    if (product.mutexHoldMs)
      machine_.processes.mutexUntil[L"Global\\_MSIExecute"] = machine_.clock.now + product.mutexHoldMs;
    if (product.exitCode == 0 || product.exitCode == 3010 || product.exitCode == 1641) {
      std::unique_ptr<IRegKey> parent;
      machine_.registry.OpenKey(RegRoot::LocalMachine, SimRegistry::ViewPath(kUninstallKey, product.view),
                                kKeyRead | kKeyWrite, parent);
      std::unique_ptr<IRegKey> entry;
      if (parent &&
          parent->OpenChild(product.keyName.empty() ? product.code : product.keyName, kKeyRead | kDelete, entry) ==
              kErrorSuccess)
        entry->Delete();
      for (const auto& path : product.files)
        if (machine_.files.AttributesOf(path) & kFileAttributeDirectory)
          machine_.files.RemoveEmptyFolder(path);
        else
          machine_.files.DeleteOneFile(path);
      removed.push_back(product.code);
    }
    return product.exitCode;
  }
  return kUnknownProduct;
}

}  // namespace kdc::sim
