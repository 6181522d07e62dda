#include "engine/stages/SafeMode.h"

#include <algorithm>

#include "engine/backup/RepairMarks.h"
#include "engine/stages/ServiceControl.h"

namespace kdc {
namespace {

// SYSTEM is changed by administrators only, and SYSTEM\CurrentControlSet is Windows' own link to
// the control set in use: the way to the kind's key is followed as Windows names it. The service's
// key itself is opened as itself.
Win32Error OpenKindKey(CleanupContext& ctx, const std::wstring& kind, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) {
  return ctx.os.registry.OpenKey(RegRoot::LocalMachine, std::wstring(kSafeBootKey) + L"\\" + kind, access, out);
}

bool HasUninstalls(const CleanupJob& job) {
  return std::any_of(job.Products.begin(), job.Products.end(), [](const auto& p) { return !p.code.empty(); });
}

}  // namespace

bool InSafeMode(CleanupContext& ctx) { return ctx.os.folders.Boot() != BootMode::Normal; }

void SaySafeMode(CleanupContext& ctx) {
  const BootMode boot = ctx.os.folders.Boot();
  if (boot == BootMode::SafeMode) ctx.status.ShowStatusLine(L"Windows runs in Safe Mode.");
  if (boot == BootMode::SafeModeWithNetwork) ctx.status.ShowStatusLine(L"Windows runs in Safe Mode with networking.");
}

InstallerForSafeMode::InstallerForSafeMode(CleanupContext& ctx, const CleanupJob& job) : ctx_(ctx) {
  const BootMode boot = ctx.os.folders.Boot();
  if (boot == BootMode::Normal || !HasUninstalls(job)) return;
  const std::wstring kind = boot == BootMode::SafeModeWithNetwork ? L"Network" : L"Minimal";
  if (ctx.run.Preview) {
    ctx.status.PostStatusLine(L"Would allow Windows Installer to start in Safe Mode for the uninstalls.");
    return;
  }
  std::unique_ptr<IRegKey> parent, key;
  Win32Error error = OpenKindKey(ctx, kind, kKeyRead | kKeyWrite, parent);
  if (!error && parent->OpenChild(kInstallerServiceName, kKeyRead, key) != kErrorSuccess) {
    // Marked before it is made: should the run die, the next start removes it.
    MarkInstallerSafeBoot(ctx, kind);
    bool created = false;
    error = parent->CreateChild(kInstallerServiceName, kKeyRead | kKeyWrite, key, created);
    if (!error && created) {
      kind_ = kind;
      error = key->SetString(L"", L"Service");
    }
    if (!created) ClearInstallerSafeBootMark(ctx);  // someone else's, made meanwhile
  }
  if (error) {
    ctx.status.PostStatusLine(L"Windows Installer could not be allowed to start in Safe Mode (error " +
                              ErrorCodeText(error) + L"); the uninstalls may fail.");
    return;
  }
  if (!kind_.empty()) ctx.status.PostStatusLine(L"Allowed Windows Installer to start in Safe Mode for the uninstalls.");
  const ServiceOutcome started = ControlNamedService(ctx.os, ServiceAction::Start, kInstallerServiceName);
  if (started.result == ServiceOutcome::Result::Failed)
    ctx.status.PostStatusLine(L"Windows Installer did not start in Safe Mode (" + ErrorNumber(started.error) +
                              L"); the uninstalls may fail.");
}

InstallerForSafeMode::~InstallerForSafeMode() {
  if (kind_.empty()) return;
  try {
    if (Win32Error error = RemoveInstallerSafeBootKey(ctx_, kind_)) {
      ctx_.status.PostStatusLine(L"Removing the Safe Mode registration of Windows Installer failed (error " +
                                 ErrorCodeText(error) + L"); the next start of the cleaner tries again.");
      ++ctx_.run.ErrorCount;
      return;
    }
    ClearInstallerSafeBootMark(ctx_);
    ctx_.status.PostStatusLine(L"Windows Installer is no longer allowed to start in Safe Mode.");
  } catch (...) {
    // Its mark stays: the next start removes it.
  }
}

Win32Error RemoveInstallerSafeBootKey(CleanupContext& ctx, const std::wstring& kind) {
  std::unique_ptr<IRegKey> parent, key;
  Win32Error error = OpenKindKey(ctx, kind, kKeyRead, parent);
  if (!error) error = parent->OpenChild(kInstallerServiceName, kKeyRead | kDelete, key);
  if (error) return error == kErrorFileNotFound ? kErrorSuccess : error;
  // A link, or a key with subkeys, is no registration this program made: it stays.
  std::wstring subkey;
  if (key->IsLink() || key->EnumSubKey(0, 256, subkey) != kErrorNoMoreItems) return kErrorSuccess;
  return key->Delete();
}

}  // namespace kdc
