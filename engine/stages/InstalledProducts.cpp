#include "engine/stages/InstalledProducts.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/backup/Backup.h"
#include "engine/formats/RegistryNames.h"
#include "engine/records/KeptLog.h"
#include "engine/run/Progress.h"
#include "engine/stages/InstallerRegistration.h"
#include "engine/stages/InstallerWaits.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/targets/ProductData.h"
#include "platform/InstallerRegistry.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr const wchar_t* kProductNotKept = L"an uninstalled product cannot be put back; install it again";
constexpr std::uint32_t kTextCapacity = kMaxPathChars;
// One uninstaller run: a package whose custom action waits for an answer under /qn never ends. It
// is left running, never ended by force: Windows Installer rolls back what it ends half-way.
constexpr std::uint32_t kUninstallerLimitMs = 30 * 60 * 1000;
// The uninstaller is waited for in slices of this, so that a stop asked for meanwhile, or the end
// of the run's /timeout budget, ends the wait soon.
constexpr std::uint32_t kUninstallerWaitSliceMs = 1000;

// Windows Installer exit codes.
constexpr std::uint32_t kUnknownProduct = 1605;     // an entry of a product the installer does not know
constexpr std::uint32_t kSourceUnavailable = 1612;  // its cached package and its source are gone
constexpr std::uint32_t kPackageUnopenable = 1620;  // its cached package cannot be opened
constexpr std::uint32_t kSuccessRebootRequired = 3010;
constexpr std::uint32_t kSuccessRebootInitiated = 1641;
constexpr std::uint32_t kInstallInProgress = 1618;  // another installation holds Windows Installer

// A missing value and one of another type read as empty; a long one is read whole.
std::wstring ReadString(IRegKey& key, const wchar_t* name) {
  std::wstring value;
  RegValueType type = RegValueType::Other;
  if (QueryWholeString(key, name, kTextCapacity, value, type) != kErrorSuccess) return {};
  if (type != RegValueType::String && type != RegValueType::ExpandString) return {};
  return value;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// Compares two digit strings as numbers of any length.
int CompareNumbers(std::wstring a, std::wstring b) {
  a.erase(0, std::min(a.find_first_not_of(L'0'), a.size()));
  b.erase(0, std::min(b.find_first_not_of(L'0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool SameCode(const std::wstring& a, const std::wstring& b) { return ToUpperAscii(a) == ToUpperAscii(b); }

// Windows Installer marks the entries it writes with a DWORD "WindowsInstaller" of 1.
bool IsWindowsInstallerEntry(IRegKey& entry) {
  static constexpr std::uint32_t kRegDword = 4;
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  for (std::uint32_t index = 0; entry.EnumValue(index, name, type, data) == kErrorSuccess; ++index)
    if (EqualsNoCase(name, L"WindowsInstaller"))
      return type == kRegDword && data == std::vector<std::uint8_t>{1, 0, 0, 0};
  return false;
}

void ReadProduct(IRegKey& entry, const std::wstring& keyPath, const std::wstring& entryName,
                 std::vector<InstalledProduct>& products) {
  const std::wstring publisher = ReadString(entry, L"Publisher");
  if (publisher.empty() || ToUpperAscii(publisher).find(product::PublisherMarker) == std::wstring::npos) return;
  if (!IsQualifyingVersion(ReadString(entry, L"DisplayVersion"))) return;
  const std::wstring name = ReadString(entry, L"DisplayName");
  if (name.empty()) return;
  const std::wstring uninstallString = ReadString(entry, L"UninstallString");
  const std::wstring code = InstallerProductCode(entryName, IsWindowsInstallerEntry(entry), uninstallString);
  // A product registered in both views is still one product.
  for (const auto& listed : products)
    if (!code.empty() && SameCode(listed.code, code)) return;
  products.push_back({name, code, keyPath, entryName, uninstallString});
}

void ReadUninstallKey(CleanupContext& ctx, const std::wstring& keyPath, std::vector<InstalledProduct>& products) {
  std::unique_ptr<IRegKey> key;
  if (ctx.os.registry.OpenKey(RegRoot::LocalMachine, keyPath, kKeyRead, key) != kErrorSuccess) return;
  std::wstring subkey;
  for (std::uint32_t index = 0; EnumSubKeyName(*key, index, subkey) == kErrorSuccess; ++index) {
    std::unique_ptr<IRegKey> entry;
    if (key->OpenChild(subkey, kKeyRead, entry) == kErrorSuccess) ReadProduct(*entry, keyPath, subkey, products);
  }
}

void PostFailed(CleanupContext& ctx, const std::wstring& name, std::optional<std::uint32_t> exitCode = std::nullopt,
                const std::wstring& log = {}) {
  ctx.status.PostStatusLine(ctx.run.Preview ? L"Would fail to uninstall " + name
                                            : L"Uninstalling " + name + L" failed!" +
                                                  (log.empty() ? L"" : L" Windows Installer's log: " + log));
  ctx.run.Record(ActionKind::Product, L"uninstall", name, ActionResult::Failed, exitCode, log);
  ++ctx.run.ErrorCount;
}

// The folder each uninstall's verbose log goes into, for administrators only: checked or made when
// the first uninstall starts and held from then on. Without it the uninstalls run without a log.
class UninstallLogs {
 public:
  // Where the product's log goes ("<run's start>-uninstall-<code>.log"); empty without the folder.
  std::wstring PathFor(CleanupContext& ctx, const InstalledProduct& product) {
    if (ctx.run.Preview) return {};
    if (!tried_) {
      tried_ = true;
      bool made = false;
      std::wstring why;
      if (!OpenCleanerFolder(ctx, kLogsFolder, folderPath_, folder_, made, why))
        ctx.status.PostStatusLine(L"The uninstalls run without a log: " + why + L".");
    }
    if (!folder_) return {};
    return folderPath_ + L"\\" + BackupFolderName(ctx.run.StartedAt) + L"-uninstall-" + product.code + L".log";
  }

 private:
  bool tried_ = false;
  std::wstring folderPath_;
  std::unique_ptr<IOpenEntry> folder_;
};

enum class InstallerRun { Ended, NotStarted, StillRunning, Stopping };

// Whether the uninstaller ended within its limit, the run's remaining budget and before a stop.
bool WaitForUninstaller(CleanupContext& ctx, IProcess& process) {
  for (std::uint32_t waited = 0; waited < kUninstallerLimitMs;) {
    const std::uint32_t slice =
        std::min({kUninstallerWaitSliceMs, kUninstallerLimitMs - waited, ctx.run.Stop.RemainingMs(ctx.os.clock)});
    if (process.WaitForExitPumpingMessages(slice)) return true;
    waited += slice;
    if (ctx.run.Stop.Due(ctx.os.clock)) return false;
  }
  return false;
}

// Starts Windows Installer and waits for its end and then for it to become idle. The exit code is
// read only when it ended.
InstallerRun RunInstaller(CleanupContext& ctx, InstallerWaits& waits, const ProcessStart& start,
                          std::uint32_t& exitCode) {
  waits.UntilIdle(ctx);  // started while another installation runs, it would only answer 1618
  if (ctx.run.Stop.Due(ctx.os.clock)) return InstallerRun::Stopping;  // none is started to be left running
  std::unique_ptr<IProcess> process;
  if (ctx.os.processes.Start(start, process) != kErrorSuccess) return InstallerRun::NotStarted;
  if (!WaitForUninstaller(ctx, *process)) return InstallerRun::StillRunning;
  waits.UntilIdle(ctx);
  return process->ExitCode(exitCode) ? InstallerRun::Ended : InstallerRun::NotStarted;
}

// The installer cannot uninstall a product it does not know, or whose cached package is gone; its
// registration then stays for good unless it is removed here. A package that is only held open by
// someone is no reason to strip a working product's registration.
bool IsBrokenRegistration(CleanupContext& ctx, const InstalledProduct& product, std::uint32_t exitCode) {
  if (exitCode == kUnknownProduct) return true;
  return (exitCode == kSourceUnavailable || exitCode == kPackageUnopenable) && CachedPackageMissing(ctx, product.code);
}

// An entry an earlier uninstall of this run took with it (one product of a suite) is no orphan.
bool EntryStillThere(CleanupContext& ctx, const InstalledProduct& product) {
  if (product.uninstallKey.empty()) return true;
  std::unique_ptr<IRegKey> entry;
  return ctx.os.registry.OpenKey(RegRoot::LocalMachine, product.uninstallKey + L"\\" + product.entryName, kKeyRead,
                                 entry) != kErrorFileNotFound;
}

// The line and the record of a registration the run removes itself, with no uninstaller: what
// names it ("the orphan uninstall entry"); doneEnding closes the line of a removal that went.
void ReportOwnRemoval(CleanupContext& ctx, const InstalledProduct& product, const std::wstring& what, bool removed,
                      std::optional<std::uint32_t> code, const std::wstring& doneEnding, const std::wstring& log = {}) {
  const bool preview = ctx.run.Preview;
  if (!removed) {
    ctx.status.PostStatusLine((preview ? L"Would fail to remove " : L"Removing ") + what + L" of " + product.name +
                              (preview ? L"" : L" failed!"));
    ctx.run.Record(ActionKind::Product, L"uninstall", product.name, ActionResult::Failed, code, log);
    ++ctx.run.ErrorCount;
    return;
  }
  ctx.status.PostStatusLine((preview ? L"Would remove " : L"Removed ") + what + L" of " + product.name + doneEnding);
  ListNotKept(ctx, BackupItemKind::Product, product.code, product.name, kProductNotKept);
  ctx.run.Record(ActionKind::Product, L"uninstall", product.name, ActionResult::Done, code, log);
  ++ctx.run.DoneCount;
}

// log: what Windows Installer wrote when it could not uninstall the product.
void RepairRegistration(CleanupContext& ctx, const InstalledProduct& product, std::uint32_t exitCode,
                        const std::wstring& log) {
  ReportOwnRemoval(ctx, product, L"the broken installer registration", RemoveInstallerRegistration(ctx, product),
                   exitCode, L".", log);
}

// One product of a suite whose earlier uninstall took it along: Windows Installer no longer knows
// it, and its entry is gone.
bool AlreadyRemoved(CleanupContext& ctx, const InstalledProduct& product) {
  if (ctx.os.processes.QueryProductState(product.code) != ProductState::Unknown || EntryStillThere(ctx, product))
    return false;
  ctx.status.PostStatusLine(product.name + L" was already removed.");
  ctx.run.Record(ActionKind::Product, L"uninstall", product.name, ActionResult::Done);
  ++ctx.run.DoneCount;
  return true;
}

// The command line with the verbose log when it fits, else without it (with a line); empty when
// not even that fits: a command line is never cut short.
std::wstring UninstallCommandLine(CleanupContext& ctx, const std::wstring& installer, const InstalledProduct& product,
                                  std::wstring& log) {
  // Without REBOOT=ReallySuppress a package that schedules a restart restarts Windows at its end,
  // unasked, in the middle of the run. 3010 then says that a restart is needed.
  const std::wstring head = installer + L" /qn /x " + product.code, tail = L" REBOOT=ReallySuppress";
  if (!log.empty()) {
    const std::wstring logged = head + L" /l*v \"" + log + L"\"" + tail;
    if (FitsMaxPath(logged)) return logged;
    log.clear();
    if (FitsMaxPath(head + tail))
      ctx.status.PostStatusLine(L"Uninstalling " + product.name +
                                L" without a log: with it the command line would be too long.");
  }
  return FitsMaxPath(head + tail) ? head + tail : std::wstring();
}

void Uninstall(CleanupContext& ctx, const std::wstring& systemFolder, InstallerWaits& waits, UninstallLogs& logs,
               const InstalledProduct& product) {
  if (AlreadyRemoved(ctx, product)) return;
  const std::wstring installer = systemFolder + L"\\msiexec.exe";
  ctx.status.PostStatusLine(ctx.run.Preview ? L"Would uninstall " + product.name
                                            : L"Uninstalling " + product.name + L"...");
  std::wstring log = logs.PathFor(ctx, product);
  const std::wstring commandLine = UninstallCommandLine(ctx, installer, product, log);
  if (commandLine.empty()) {
    PostFailed(ctx, product.name);
    return;
  }
  std::uint32_t exitCode = 0;
  InstallerRun run = InstallerRun::NotStarted;
  for (int retry = 0;; ++retry) {
    run = RunInstaller(ctx, waits, ProcessStart{installer, commandLine, false}, exitCode);
    if (run != InstallerRun::Ended || exitCode != kInstallInProgress || !waits.BeforeRetry(ctx, retry)) break;
    ctx.status.PostStatusLine(L"Another installation is in progress; trying to uninstall " + product.name +
                              L" again...");
  }
  if (run == InstallerRun::NotStarted || run == InstallerRun::Stopping) log.clear();
  // What the installer would answer cannot be known beforehand, except that it does not know a
  // product without its registration.
  if (ctx.run.Preview && run == InstallerRun::Ended && !IsKnownToInstaller(ctx, product.code))
    exitCode = kUnknownProduct;
  if (run == InstallerRun::Ended && exitCode == kInstallInProgress) {
    ctx.status.PostStatusLine(L"Windows Installer is busy with another installation; try again later.");
    ctx.run.Record(ActionKind::Product, L"uninstall", product.name, ActionResult::Failed, exitCode, log);
    ++ctx.run.ErrorCount;
    ++ctx.run.InstallerBusyCount;
    return;
  }
  if (run == InstallerRun::Stopping) {
    ctx.status.PostStatusLine(L"Not uninstalling " + product.name + L": the run is stopping.");
    return;
  }
  if (run == InstallerRun::StillRunning)
    ctx.status.PostStatusLine(L"Stopped waiting for the uninstaller of " + product.name +
                              (ctx.run.Stop.Requested() ? std::wstring(L": the run is stopping")
                                                        : L" after " + std::to_wstring(kUninstallerLimitMs / 60000) +
                                                              L" minutes") +
                              L"; it is still running.");
  if (run == InstallerRun::Ended && IsBrokenRegistration(ctx, product, exitCode)) {
    if (EntryStillThere(ctx, product)) {
      RepairRegistration(ctx, product, exitCode, log);
      return;
    }
    exitCode = 0;  // gone already: nothing is left to remove
  }
  if (run != InstallerRun::Ended ||
      (exitCode != 0 && exitCode != kSuccessRebootRequired && exitCode != kSuccessRebootInitiated)) {
    PostFailed(ctx, product.name, run == InstallerRun::Ended ? std::optional<std::uint32_t>(exitCode) : std::nullopt,
               log);
    return;
  }
  const bool restart = exitCode == kSuccessRebootRequired || exitCode == kSuccessRebootInitiated;
  ListNotKept(ctx, BackupItemKind::Product, product.code, product.name, kProductNotKept);
  ctx.run.Record(ActionKind::Product, L"uninstall", product.name,
                 restart ? ActionResult::ScheduledAtRestart : ActionResult::Done, std::nullopt, log);
  if (!ctx.run.Preview) ctx.status.PostStatusLine(L"Uninstalling " + product.name + L" completed.");
  if (restart) {
    ctx.status.PostStatusLine(L"A restart is required to finish removing " + product.name + L".");
    ctx.run.RestartRequired = true;
  }
  ++ctx.run.DoneCount;
}

}  // namespace

bool IsQualifyingVersion(const std::wstring& version) {
  static const wchar_t* const kLowest[] = {L"4", L"0"};
  if (version.empty()) return false;
  // A version such as "v4.1" has no leading number; its first three characters compare as text.
  if (!IsDigit(version[0])) return version.compare(0, 3, L"4.0") >= 0;
  // Each dotted component counts by its leading digits; a suffix such as " beta", "a" or
  // " Build 22" is not part of the number.
  std::size_t start = 0, component = 0;
  while (start <= version.size()) {
    std::size_t end = version.find(L'.', start);
    if (end == std::wstring::npos) end = version.size();
    std::size_t digitsEnd = start;
    while (digitsEnd < end && IsDigit(version[digitsEnd])) ++digitsEnd;
    const std::wstring digits = version.substr(start, digitsEnd - start);
    if (int order = CompareNumbers(digits, component < 2 ? kLowest[component] : L"0")) return order > 0;
    ++component;
    start = end + 1;
  }
  return true;
}

std::wstring ProductCodeOf(const std::wstring& uninstallString) {
  static constexpr std::size_t kCodeLength = 38;  // {8-4-4-4-12}
  std::size_t start = uninstallString.find(L'{');
  if (start == std::wstring::npos || uninstallString.size() - start < kCodeLength) return {};
  std::wstring code = uninstallString.substr(start, kCodeLength);
  for (std::size_t i = 1; i + 1 < kCodeLength; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? code[i] != L'-' : !IsHexDigit(code[i])) return {};
  }
  return code.back() == L'}' ? code : std::wstring();
}

// The product code an uninstall string gives to msiexec with /x or /i (either case, "/" or "-", the
// code attached or after blanks); empty when it runs another program or has no such option.
std::wstring MsiexecProductCode(const std::wstring& uninstallString) {
  const std::size_t start = uninstallString.find_first_not_of(L' ');
  if (start == std::wstring::npos) return {};
  std::size_t end;
  std::wstring program;
  if (uninstallString[start] == L'"') {
    end = uninstallString.find(L'"', start + 1);
    if (end == std::wstring::npos) return {};
    program = uninstallString.substr(start + 1, end - start - 1);
    ++end;
  } else {
    end = std::min(uninstallString.find(L' ', start), uninstallString.size());
    program = uninstallString.substr(start, end - start);
  }
  const std::wstring file = ToUpperAscii(program.substr(program.find_last_of(L"\\/") + 1));
  if (file != L"MSIEXEC.EXE" && file != L"MSIEXEC") return {};
  for (std::size_t at = end; at + 1 < uninstallString.size(); ++at) {
    const wchar_t option = ToUpperAscii(uninstallString[at + 1]);
    if ((uninstallString[at] != L'/' && uninstallString[at] != L'-') || uninstallString[at - 1] != L' ' ||
        (option != L'X' && option != L'I'))
      continue;
    const std::size_t code = std::min(uninstallString.find_first_not_of(L' ', at + 2), uninstallString.size());
    if (code < uninstallString.size() && uninstallString[code] == L'{')
      return ProductCodeOf(uninstallString.substr(code));
  }
  return {};
}

std::wstring InstallerProductCode(const std::wstring& entryName, bool windowsInstallerEntry,
                                  const std::wstring& uninstallString) {
  const bool namedByCode = ProductCodeOf(entryName) == entryName && !entryName.empty();
  if (windowsInstallerEntry) return namedByCode ? entryName : ProductCodeOf(uninstallString);
  if (const std::wstring code = MsiexecProductCode(uninstallString); !code.empty()) return code;
  // A key named by a code is no proof: setups of other kinds name their entries so too. Only with
  // no other program to run is it taken for Windows Installer's.
  const std::wstring trimmed = uninstallString.substr(std::min(uninstallString.find_first_not_of(L' '), uninstallString.size()));
  return namedByCode && trimmed.empty() ? entryName : std::wstring();
}

std::wstring UninstallerProgram(const std::wstring& uninstallString) {
  std::wstring text = uninstallString.substr(std::min(uninstallString.find_first_not_of(L' '), uninstallString.size()));
  std::wstring program;
  if (!text.empty() && text[0] == L'"') {
    const std::size_t close = text.find(L'"', 1);
    if (close == std::wstring::npos) return {};
    program = text.substr(1, close - 1);
  } else {
    // Unquoted, a path with blanks reads up to its program's extension.
    const std::size_t exe = ToUpperAscii(text).find(L".EXE");
    program = text.substr(0, exe == std::wstring::npos ? text.find(L' ') : exe + 4);
  }
  // Only a full path can be judged; a program found by search (rundll32.exe ...) is not.
  if (program.size() < 4 || program[1] != L':' || program[2] != L'\\' || !FitsMaxPath(program)) return {};
  return program;
}

bool HasOwnUninstaller(CleanupContext& ctx, const InstalledProduct& product) {
  const std::wstring program = UninstallerProgram(product.uninstallString);
  if (program.empty()) return true;  // not known to be gone
  if (ctx.os.files.GetAttributes(program) == kInvalidFileAttributes) return false;
  // Left for the restart by this run, itself or a folder above it: gone once Windows starts again.
  for (std::size_t end = program.size(); end != std::wstring::npos && end > 2; end = program.rfind(L'\\', end - 1))
    if (ctx.run.ScheduledAtRestart.count(ToUpperAscii(program.substr(0, end)))) return false;
  return true;
}

void RemoveOrphanEntries(CleanupContext& ctx, CleanupJob& job) {
  for (const auto& product : job.Products) {
    if (!product.code.empty() || product.uninstallKey.empty() || HasOwnUninstaller(ctx, product)) continue;
    std::unique_ptr<IRegKey> key;
    Win32Error error = ctx.os.registry.OpenKey(RegRoot::LocalMachine, product.uninstallKey, kKeyRead | kKeyWrite, key);
    if (!error)
      error = DeleteRegistrySubtree(ctx, *key, product.entryName,
                                    L"HKEY_LOCAL_MACHINE\\" + JoinPath(product.uninstallKey, product.entryName));
    if (error == kErrorFileNotFound) continue;  // gone with its program
    ReportOwnRemoval(ctx, product, L"the orphan uninstall entry", error == kErrorSuccess,
                     error ? std::optional<std::uint32_t>(error) : std::nullopt, L": its uninstaller is gone.");
  }
}

std::vector<InstalledProduct> ListInstalledProducts(CleanupContext& ctx) {
  std::vector<InstalledProduct> products;
  // The maker ships 32-bit and 64-bit packages; a 64-bit Windows lists each in its own view.
  if (ctx.run.WindowsIs64Bit) ReadUninstallKey(ctx, kUninstallKey32, products);
  ReadUninstallKey(ctx, kUninstallKey, products);
  return products;
}

void UninstallProducts(CleanupContext& ctx, const std::wstring& systemFolder, CleanupJob& job) {
  const std::vector<InstalledProduct> products = job.Products;
  InstallerWaits waits;
  UninstallLogs logs;
  const auto count = static_cast<std::size_t>(
      std::count_if(products.begin(), products.end(), [](const auto& product) { return !product.code.empty(); }));
  std::size_t done = 0;
  for (const auto& product : products) {
    if (product.code.empty()) continue;
    if (ctx.run.Stop.Due(ctx.os.clock)) return;
    // How long an uninstaller takes cannot be known: a marquee while it works.
    if (ctx.progress)
      ctx.progress->Say((ctx.run.Preview ? L"Checking " : L"Uninstalling ") + product.name + L" (" +
                            std::to_wstring(done + 1) + L" of " + std::to_wstring(count) + L")...",
                        true);
    Uninstall(ctx, systemFolder, waits, logs, product);
    if (ctx.progress) ctx.progress->Step(++done, count);
  }
}

}  // namespace kdc
