#include "engine/InstalledProducts.h"

#include <algorithm>
#include <memory>

#include "engine/ProductData.h"
#include "engine/RegistryNames.h"
#include "engine/RunProgress.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* kUninstallKey32 = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* kInstallerMutex = L"Global\\_MSIExecute";
constexpr std::uint32_t kTextCapacity = kMaxPathChars;
constexpr std::uint32_t kPauseAfterInstallerMs = 4000;
constexpr std::uint32_t kMutexPollMs = 1000;
// All waits for an idle Windows Installer of one run together; an installation that never ends
// must not hold the run for good.
constexpr std::uint32_t kInstallerIdleLimitMs = 10 * 60 * 1000;
constexpr int kBusyRetries = 3;

// Windows Installer exit codes.
constexpr std::uint32_t kUnknownProduct = 1605;    // already gone: nothing left to remove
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

void ReadProduct(IRegKey& entry, std::vector<InstalledProduct>& products) {
  const std::wstring publisher = ReadString(entry, L"Publisher");
  if (publisher.empty() || ToUpperAscii(publisher).find(product::PublisherMarker) == std::wstring::npos) return;
  if (!IsQualifyingVersion(ReadString(entry, L"DisplayVersion"))) return;
  const std::wstring name = ReadString(entry, L"DisplayName");
  if (name.empty()) return;
  const std::wstring code = ProductCodeOf(ReadString(entry, L"UninstallString"));
  // A product registered in both views is still one product.
  for (const auto& listed : products)
    if (!code.empty() && SameCode(listed.code, code)) return;
  products.push_back({name, code});
}

void ReadUninstallKey(CleanupContext& ctx, const std::wstring& keyPath, std::vector<InstalledProduct>& products) {
  std::unique_ptr<IRegKey> key;
  if (ctx.os.registry.OpenKey(RegRoot::LocalMachine, keyPath, kKeyRead, key) != kErrorSuccess) return;
  std::wstring subkey;
  for (std::uint32_t index = 0; EnumSubKeyName(*key, index, subkey) == kErrorSuccess; ++index) {
    std::unique_ptr<IRegKey> entry;
    if (key->OpenChild(subkey, kKeyRead, entry) == kErrorSuccess) ReadProduct(*entry, products);
  }
}

void PostFailed(CleanupContext& ctx, IWindow* window, const std::wstring& name,
                std::optional<std::uint32_t> exitCode = std::nullopt) {
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would fail to uninstall " + name : L"Uninstalling " + name + L" failed!");
  ctx.run.Record(ActionKind::Product, L"uninstall", name, ActionResult::Failed, exitCode);
  ++ctx.run.ErrorCount;
}

// Waits while Windows Installer's mutex exists, within what is left of the run's limit; the line
// comes once, when the limit is used up, and from then on nothing is waited for.
class InstallerIdleWait {
 public:
  void operator()(CleanupContext& ctx, IWindow* window) {
    while (waitedMs_ < kInstallerIdleLimitMs && ctx.os.processes.MutexExists(kInstallerMutex)) {
      ctx.os.clock.Sleep(kMutexPollMs);
      waitedMs_ += kMutexPollMs;
      if (waitedMs_ >= kInstallerIdleLimitMs)
        ctx.status.PostStatusLine(window, L"Windows Installer is still busy after " +
                                              std::to_wstring(kInstallerIdleLimitMs / 60000) +
                                              L" minutes; the uninstalls go on without waiting.");
    }
  }

 private:
  std::uint32_t waitedMs_ = 0;
};

// Starts Windows Installer and waits for its end and then for it to become idle; returns false
// when it cannot be started, or its exit code cannot be read.
bool RunInstaller(CleanupContext& ctx, IWindow* window, InstallerIdleWait& idle, const ProcessStart& start,
                  std::uint32_t& exitCode) {
  idle(ctx, window);  // started while another installation runs, it would only answer 1618
  std::unique_ptr<IProcess> process;
  if (ctx.os.processes.Start(start, process) != kErrorSuccess) return false;
  process->WaitForExitPumpingMessages();
  ctx.os.clock.Sleep(kPauseAfterInstallerMs);
  idle(ctx, window);
  return process->ExitCode(exitCode);
}

void Uninstall(CleanupContext& ctx, const std::wstring& systemFolder, IWindow* window, InstallerIdleWait& idle,
               const InstalledProduct& product) {
  const std::wstring installer = systemFolder + L"\\msiexec.exe";
  const std::wstring commandLine = installer + L" /qn /x " + product.code;
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would uninstall " + product.name
                                                    : L"Uninstalling " + product.name + L"...");
  if (!FitsMaxPath(commandLine)) {
    PostFailed(ctx, window, product.name);
    return;
  }
  std::uint32_t exitCode = 0;
  bool ended = false;
  for (int attempt = 0;; ++attempt) {
    ended = RunInstaller(ctx, window, idle, ProcessStart{installer, commandLine, false}, exitCode);
    if (!ended || exitCode != kInstallInProgress || attempt == kBusyRetries) break;
    ctx.status.PostStatusLine(window, L"Another installation is in progress; trying to uninstall " + product.name +
                                          L" again...");
  }
  if (!ended || (exitCode != 0 && exitCode != kUnknownProduct && exitCode != kSuccessRebootRequired &&
                 exitCode != kSuccessRebootInitiated)) {
    PostFailed(ctx, window, product.name, ended ? std::optional<std::uint32_t>(exitCode) : std::nullopt);
    return;
  }
  const bool restart = exitCode == kSuccessRebootRequired || exitCode == kSuccessRebootInitiated;
  ctx.run.Record(ActionKind::Product, L"uninstall", product.name,
                 restart ? ActionResult::ScheduledAtRestart : ActionResult::Done);
  if (!ctx.run.Preview) ctx.status.PostStatusLine(window, L"Uninstalling " + product.name + L" completed.");
  if (restart) {
    ctx.status.PostStatusLine(window, L"A restart is required to finish removing " + product.name + L".");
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

std::vector<InstalledProduct> ListInstalledProducts(CleanupContext& ctx) {
  std::vector<InstalledProduct> products;
  // The maker ships 32-bit and 64-bit packages; a 64-bit Windows lists each in its own view.
  if (ctx.run.WindowsIs64Bit) ReadUninstallKey(ctx, kUninstallKey32, products);
  ReadUninstallKey(ctx, kUninstallKey, products);
  return products;
}

void UninstallProducts(CleanupContext& ctx, const std::wstring& systemFolder, CleanupJob& job) {
  const std::vector<InstalledProduct> products = job.products;
  InstallerIdleWait idle;
  const auto count = static_cast<std::size_t>(
      std::count_if(products.begin(), products.end(), [](const auto& product) { return !product.code.empty(); }));
  std::size_t done = 0;
  for (const auto& product : products) {
    if (product.code.empty()) continue;
    // How long an uninstaller takes cannot be known: a marquee while it works.
    if (ctx.progress)
      ctx.progress->Say((ctx.run.Preview ? L"Checking " : L"Uninstalling ") + product.name + L" (" +
                            std::to_wstring(done + 1) + L" of " + std::to_wstring(count) + L")...",
                        true);
    Uninstall(ctx, systemFolder, job.window, idle, product);
    if (ctx.progress) ctx.progress->Step(++done, count);
  }
}

}  // namespace kdc
