/*
 * Plays msiexec on a SimMachine by hooking one function in as the program and another as the
 * product-state query. Add writes a product's registry keys and keeps a copy of its settings in
 * products_. A started command line goes to Run, which parses it and picks the product, and then
 * to Uninstall, which answers with an exit code and on success takes the keys and files away
 * again. Whether a product is installed is read from the simulated registry at each question, so
 * keys deleted by other code change the answers.
 */
#include "platform/sim/SimInstaller.h"

#include <algorithm>

#include "platform/InstallerRegistry.h"
#include "platform/PathText.h"

namespace kdc::sim {
namespace {

// Words split at blanks; a quoted one is taken whole, without its quotes.
std::vector<std::wstring> Arguments(const std::wstring& commandLine) {
  std::vector<std::wstring> words;
  for (std::size_t at = 0; at < commandLine.size();) {
    if (commandLine[at] == L' ') {
      ++at;
    } else if (commandLine[at] == L'"') {
      // Without a closing quote find gives npos; substr then clamps the huge length, so the word
      // runs to the end of the line. A quote counts only at the start of a word; inside one it is
      // an ordinary character.
      const std::size_t close = commandLine.find(L'"', at + 1);
      words.push_back(commandLine.substr(at + 1, close - at - 1));
      at = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
      const std::size_t end = std::min(commandLine.find(L' ', at), commandLine.size());
      words.push_back(commandLine.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

constexpr const wchar_t* kSystemSid = L"S-1-5-18";

std::wstring UserDataProducts() {
  return std::wstring(kInstallerKey) + L"\\UserData\\" + kSystemSid + L"\\Products";
}

}  // namespace

// Both hooks capture this, so the installer must outlive every program start and product query on
// the machine. The program's path is taken from systemFolder here; changing that field afterwards
// does not move it.
SimInstaller::SimInstaller(SimMachine& machine) : machine_(machine) {
  machine_.processes.InstallProgram(machine_.folders.systemFolder + L"\\msiexec.exe",
                                    [this](const ProcessStart& start) { return Run(start); });
  machine_.processes.productState = [this](const std::wstring& code) { return StateOf(code); };
  // Where Windows Installer's logs can go: ProgramData, which every Windows has.
  machine_.files.AddFolder(machine_.folders.shell[ShellFolder::CommonAppData]);
}

ProductState SimInstaller::StateOf(const std::wstring& code) {
  for (auto& product : products_)
    if (EqualsNoCase(product.code, code) && IsKnown(product)) return ProductState::Installed;
  return ProductState::Unknown;
}

// A product with the installer's own keys is known by them; one without by its uninstall entry.
bool SimInstaller::IsKnown(const SimProduct& product) {
  if (!product.installerKeys) return IsRegistered(product);
  return machine_.registry.Exists(RegRoot::LocalMachine,
                                  std::wstring(kInstallerProductsKey) + L"\\" + PackedProductCode(product.code));
}

std::wstring SimInstaller::EntryPath(const SimProduct& product) {
  return std::wstring(kUninstallKey) + L"\\" + (product.keyName.empty() ? product.code : product.keyName);
}

SimRegNode& SimInstaller::Add(const SimProduct& product) {
  // The copy is what Run and Uninstall work on: changing the caller's product afterwards has no
  // effect on them.
  products_.push_back(product);
  SimRegNode& entry = machine_.registry.AddKey(RegRoot::LocalMachine, EntryPath(product), product.view);
  // An empty text leaves its value out of the entry altogether instead of writing an empty one.
  if (!product.publisher.empty()) entry.SetString(L"Publisher", product.publisher);
  if (!product.version.empty()) entry.SetString(L"DisplayVersion", product.version);
  if (!product.name.empty()) entry.SetString(L"DisplayName", product.name);
  entry.SetString(L"UninstallString",
                  product.uninstallString.empty() ? L"MsiExec.exe /I" + product.code : product.uninstallString,
                  RegValueType::ExpandString);
  if (product.installerKeys) AddInstallerKeys(product);
  return entry;
}

std::wstring SimInstaller::CachedPackage(const SimProduct& product) {
  // Only six characters of the packed code go into the name, so products whose packed codes begin
  // alike would share one cached file.
  return L"C:\\Windows\\Installer\\" + PackedProductCode(product.code).substr(0, 6) + L".msi";
}

void SimInstaller::AddInstallerKeys(const SimProduct& product) {
  const std::wstring packed = PackedProductCode(product.code);
  SimRegistry& registry = machine_.registry;
  // Adding this deep path also creates the product's own key above it, the one that IsKnown and
  // Uninstall look for.
  registry.AddKey(RegRoot::LocalMachine, std::wstring(kInstallerProductsKey) + L"\\" + packed + L"\\SourceList\\Media")
      .SetString(L"1", L";1");
  registry.AddKey(RegRoot::LocalMachine, std::wstring(kInstallerFeaturesKey) + L"\\" + packed).SetString(L"Complete", L"");
  const std::wstring upgrade = PackedProductCode(product.upgradeCode);
  // The upgrade code is a key in both places, and each product that belongs to it is an empty
  // value named by its packed code.
  for (const std::wstring& codes : {std::wstring(kInstallerUpgradeCodesKey), std::wstring(kInstallerKey) + L"\\UpgradeCodes"})
    registry.AddKey(RegRoot::LocalMachine, codes + L"\\" + upgrade).SetString(packed, L"");
  registry.AddKey(RegRoot::LocalMachine, UserDataProducts() + L"\\" + packed + L"\\InstallProperties")
      .SetString(L"LocalPackage", CachedPackage(product));
  registry.AddKey(RegRoot::LocalMachine, UserDataProducts() + L"\\" + packed + L"\\Features");
  machine_.files.AddFile(CachedPackage(product));
}

// What a successful uninstall takes with it. The upgrade code stays while it names other products.
void SimInstaller::RemoveInstallerKeys(const SimProduct& product) {
  const std::wstring packed = PackedProductCode(product.code);
  SimRegistry& registry = machine_.registry;
  // Removes a key with all below it and does nothing if the path is absent. Erasing the parent's
  // owning pointer destroys the node and invalidates the iterator, so the loop must stop right
  // there.
  auto removeTree = [&](const std::wstring& path) {
    if (SimRegNode* node = registry.Find(RegRoot::LocalMachine, path)) {
      node->children.clear();
      auto& siblings = node->parent->children;
      for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == node) {
          siblings.erase(it);
          break;
        }
    }
  };
  removeTree(std::wstring(kInstallerProductsKey) + L"\\" + packed);
  removeTree(std::wstring(kInstallerFeaturesKey) + L"\\" + packed);
  removeTree(UserDataProducts() + L"\\" + packed);
  const std::wstring upgrade = PackedProductCode(product.upgradeCode);
  for (const std::wstring& codes : {std::wstring(kInstallerUpgradeCodesKey), std::wstring(kInstallerKey) + L"\\UpgradeCodes"})
    if (SimRegNode* node = registry.Find(RegRoot::LocalMachine, codes + L"\\" + upgrade)) {
      // Values are looked up by their upper-case names, so the packed code has to be folded first.
      // With two products under one upgrade code, the first removal leaves one value and the key;
      // the second leaves none, and the key goes too.
      node->values.erase(ToUpperAscii(packed));
      if (node->values.empty()) removeTree(codes + L"\\" + upgrade);
    }
  machine_.files.DeleteOneFile(CachedPackage(product));
}

// One leftover in any of these places is enough for true. The cached package file is not looked
// at.
bool SimInstaller::HasInstallerRegistration(const SimProduct& product) {
  const std::wstring packed = PackedProductCode(product.code);
  SimRegistry& registry = machine_.registry;
  if (registry.Exists(RegRoot::LocalMachine, std::wstring(kInstallerProductsKey) + L"\\" + packed) ||
      registry.Exists(RegRoot::LocalMachine, std::wstring(kInstallerFeaturesKey) + L"\\" + packed) ||
      registry.Exists(RegRoot::LocalMachine, UserDataProducts() + L"\\" + packed))
    return true;
  const std::wstring upgrade = PackedProductCode(product.upgradeCode);
  for (const std::wstring& codes : {std::wstring(kInstallerUpgradeCodesKey), std::wstring(kInstallerKey) + L"\\UpgradeCodes"})
    if (SimRegNode* node = registry.Find(RegRoot::LocalMachine, codes + L"\\" + upgrade))
      if (node->values.count(ToUpperAscii(packed))) return true;
  return false;
}

bool SimInstaller::IsRegistered(const SimProduct& product) {
  return machine_.registry.Exists(RegRoot::LocalMachine, EntryPath(product), product.view);
}

// Only the silent removal of one product is understood; anything else is a bad command line.
std::uint32_t SimInstaller::Run(const ProcessStart& start) {
  // Recorded before any check, so refused command lines are listed too, and the two lists stay in
  // step index by index.
  commandLines.push_back(start.commandLine);
  startedAt.push_back(machine_.clock.now);
  auto words = Arguments(start.commandLine);
  // "/l*v <file>": a verbose log, written whatever the outcome.
  std::wstring log;
  // Takes the switch and its file out of the words, so the checks below see the same shape with or
  // without a log: seven words (program, /qn, /x, code, /l*v, file, REBOOT=ReallySuppress) become
  // five, and six become four. The file is created before the other checks and therefore stays
  // even when the run ends in 1639 or 1605.
  if (words.size() >= 6 && EqualsNoCase(words[4], L"/l*v")) {
    log = words[5];
    words.erase(words.begin() + 4, words.begin() + 6);
    if (!machine_.files.AddFile(log, "=== Verbose logging started ===\n")) return kOpenLogFailed;
    logs.push_back(log);
  }
  // In Safe Mode the installer's service starts only where it is registered for that kind of boot.
  if (machine_.folders.boot != BootMode::Normal) {
    const std::wstring kind = machine_.folders.boot == BootMode::SafeModeWithNetwork ? L"Network" : L"Minimal";
    if (!machine_.registry.Exists(RegRoot::LocalMachine,
                                  L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\" + kind + L"\\MSIServer"))
      return kServiceSafeBoot;
  }
  const bool restartSuppressed = words.size() == 5 && EqualsNoCase(words[4], L"REBOOT=ReallySuppress");
  // The size test has to come first: it guarantees that words[1] to words[3] exist.
  if ((words.size() != 4 && !restartSuppressed) || !EqualsNoCase(words[1], L"/qn") || !EqualsNoCase(words[2], L"/x"))
    return kInvalidCommandLine;
  // A removed product stays in products_, so it is the missing uninstall entry that makes a second
  // removal answer 1605. It also lets a product added again under the same code be found behind
  // its old copy.
  for (auto& product : products_)
    if (EqualsNoCase(product.code, words[3]) && IsRegistered(product)) return Uninstall(product, restartSuppressed);
  return kUnknownProduct;
}

std::uint32_t SimInstaller::Uninstall(SimProduct& product, bool restartSuppressed) {
  // Counts down in the stored product: with busyRuns at 2, two runs answer 1618 and change nothing
  // else, and the third goes on.
  if (product.busyRuns > 0) {
    --product.busyRuns;
    return kInstallInProgress;
  }
  // The uninstall entry alone does not make a product the installer knows.
  if (product.installerKeys && !machine_.registry.Exists(RegRoot::LocalMachine, std::wstring(kInstallerProductsKey) + L"\\" +
                                                                                    PackedProductCode(product.code)))
    return kUnknownProduct;
  if (product.installerKeys && product.sourceGone &&
      machine_.files.AttributesOf(CachedPackage(product)) == kInvalidFileAttributes)
    return kSourceUnavailable;
  // The hold starts whatever the exit code will be, but not after the early returns above. At tick
  // 5000 with a hold of 3000 the mutex exists up to tick 7999 and is gone at 8000.
  if (product.mutexHoldMs)
    machine_.processes.mutexUntil[L"Global\\_MSIExecute"] = machine_.clock.now + product.mutexHoldMs;
  std::uint32_t exitCode = product.exitCode;
  // A scheduled restart replaces the scripted exit code. windowsRestarted stays true once it has
  // been set, whatever later runs do.
  if (product.schedulesRestart) {
    exitCode = restartSuppressed ? kSuccessRebootRequired : kSuccessRebootInitiated;
    windowsRestarted = windowsRestarted || !restartSuppressed;
  }
  // With any other code the registry entry, installer keys and files all stay as they were.
  if (exitCode == 0 || exitCode == kSuccessRebootRequired || exitCode == kSuccessRebootInitiated) {
    std::unique_ptr<IRegKey> parent;
    machine_.registry.OpenKey(RegRoot::LocalMachine, SimRegistry::ViewPath(kUninstallKey, product.view),
                              kKeyRead | kKeyWrite, parent);
    std::unique_ptr<IRegKey> entry;
    if (parent && parent->OpenChild(product.keyName.empty() ? product.code : product.keyName, kKeyRead | kDelete,
                                    entry) == kErrorSuccess)
      entry->Delete();
    if (product.installerKeys) RemoveInstallerKeys(product);
    // The list order matters: a folder goes only when it is empty, so its files must be listed
    // before it. A path that cannot be removed does not change the exit code.
    for (const auto& path : product.files)
      if (machine_.files.AttributesOf(path) & kFileAttributeDirectory)
        machine_.files.RemoveEmptyFolder(path);
      else
        machine_.files.DeleteOneFile(path);
    removed.push_back(product.code);
  }
  return exitCode;
}

}  // namespace kdc::sim
