#include "engine/run/SingleRun.h"

namespace kdc {
namespace {

// Global: a run in another session (fast user switching, a deployment tool as SYSTEM) counts too.
// Any program may make this name first, so it is only the sign of an earlier version going.
constexpr wchar_t kRunMutexName[] = L"Global\\KestrovanDriverFileCleanerRun";
// The guard itself, in the namespace bounded by the Administrators group.
constexpr wchar_t kRunGuardName[] = L"Run";
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr wchar_t kSystemSid[] = L"S-1-5-18";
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

class HeldTogether : public IHeldObject {
 public:
  HeldTogether(std::unique_ptr<IHeldObject> first, std::unique_ptr<IHeldObject> second)
      : first_(std::move(first)), second_(std::move(second)) {}

 private:
  std::unique_ptr<IHeldObject> first_, second_;
};

}  // namespace

RunClaim ClaimTheOneRun(IProcesses& processes, std::unique_ptr<IHeldObject>& lock) {
  std::unique_ptr<IHeldObject> guard, named;
  // Any failure but "held" must not keep an administrator from cleaning up: the old name then
  // stands in for the guard.
  if (processes.CreateAdministratorsMutex(kRunGuardName, guard) == kErrorAlreadyExists)
    return {false, kAnotherRunGoing};
  const Win32Error error = processes.CreateNamedMutex(kRunMutexName, named);
  std::wstring line;
  // Denied: one of that name exists that this program may not open; an invalid handle: an object of
  // another kind has the name. Either way someone else holds it.
  if (error == kErrorAlreadyExists || error == kErrorAccessDenied || error == kErrorInvalidHandle) {
    std::wstring owner, own;
    const bool known = processes.MutexOwner(kRunMutexName, owner) == kErrorSuccess;
    // An elevated program's objects are owned by the administrators (or SYSTEM, or the account this
    // elevated run is, which is an administrator): an earlier version of the cleaner.
    if (known && (owner == kAdministratorsSid || owner == kSystemSid || (processes.AccountSid(own) && owner == own)))
      return {false, kAnotherRunGoing};
    std::wstring who = owner;
    if (known) processes.AccountName(owner, who);
    who = known ? who + L", not an administrator" : L"a program whose owner this run cannot read";
    if (!guard)
      return {false, L"Another program holds " + std::wstring(kRunMutexName) + L" (" + who +
                         L"), and this Windows has no private namespaces to keep two runs apart otherwise; "
                         L"nothing was changed. End that program, or sign that user out, and start again."};
    line = std::wstring(kRunMutexName) + L" is held by " + who +
           L"; earlier versions of this cleaner wait for it, this run does not.";
  }
  lock = std::make_unique<HeldTogether>(std::move(guard), std::move(named));
  return {true, line};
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
