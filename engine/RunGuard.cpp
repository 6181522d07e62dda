#include "engine/RunGuard.h"

namespace kdc {
namespace {

// Global: a run in another session (fast user switching, a deployment tool as SYSTEM) counts too.
constexpr wchar_t kRunMutexName[] = L"Global\\KestrovanDriverFileCleanerRun";
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kServicingRebootKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";
constexpr wchar_t kUpdateRebootKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
constexpr std::uint32_t kFirstTextCapacity = 2;  // enough to tell an empty list from one with a name

bool KeyExists(CleanupContext& ctx, const wchar_t* path) {
  std::unique_ptr<IRegKey> key;
  return ctx.os.registry.OpenKey(RegRoot::LocalMachine, path, kKeyRead, key) != kErrorFileNotFound;
}

// A REG_MULTI_SZ whose first name is not empty (one too long to read here is not empty either).
bool HasNames(IRegKey& key, const wchar_t* name) {
  std::wstring first;
  RegValueType type = RegValueType::Other;
  const Win32Error error = key.QueryString(name, kFirstTextCapacity, first, type);
  return error == kErrorMoreData || (error == kErrorSuccess && !first.empty());
}

}  // namespace

bool ClaimTheOneRun(IProcesses& processes, std::unique_ptr<IHeldObject>& lock) {
  const Win32Error error = processes.CreateNamedMutex(kRunMutexName, lock);
  // Denied: a mutex of that name exists that this program may not open, so someone else holds it.
  // Any other failure must not keep an administrator from cleaning up.
  return error != kErrorAlreadyExists && error != kErrorAccessDenied;
}

std::vector<std::wstring> PendingRestartReasons(CleanupContext& ctx) {
  std::vector<std::wstring> reasons;
  std::unique_ptr<IRegKey> sessionManager;
  if (ctx.os.registry.OpenKey(RegRoot::LocalMachine, kSessionManagerKey, kKeyRead, sessionManager) == kErrorSuccess &&
      (HasNames(*sessionManager, L"PendingFileRenameOperations") ||
       HasNames(*sessionManager, L"PendingFileRenameOperations2")))
    reasons.push_back(L"pending file renames");
  if (KeyExists(ctx, kServicingRebootKey)) reasons.push_back(L"component servicing");
  if (KeyExists(ctx, kUpdateRebootKey)) reasons.push_back(L"Windows Update");
  return reasons;
}

void ReportPendingRestart(CleanupContext& ctx) {
  ctx.run.RestartPendingBefore = PendingRestartReasons(ctx);
  if (ctx.run.RestartPendingBefore.empty()) return;
  std::wstring reasons;
  for (const auto& reason : ctx.run.RestartPendingBefore) reasons += (reasons.empty() ? L"" : L", ") + reason;
  ctx.status.ShowStatusLine(L"Windows was already waiting for a restart before this run (" + reasons + L").");
}

}  // namespace kdc
