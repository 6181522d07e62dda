/*
 * Simulates processes, access tokens and named mutexes from tables and switches that are public
 * fields of SimProcesses. Start looks a program up by path and runs its function at once, then
 * returns a Process that only reports the outcome. Process, Token and HeldMutex objects refer back
 * to their SimProcesses or its maps, so they must not outlive it. Mutexes of other programs are
 * timed against the shared clock, and waiting for one moves that clock forward.
 */
#include "platform/sim/SimProcesses.h"

#include <algorithm>

#include "platform/PathText.h"

namespace kdc::sim {
namespace {

// The program runs to its end when it is started; waiting only records how it was waited for.
// A hanging program never ends: a wait for it costs its whole limit on the clock.
class Process : public IProcess {
 public:
  Process(SimProcesses& owner, SimClock& clock, std::uint32_t exitCode, bool hangs)
      : owner_(owner), clock_(clock), exitCode_(exitCode), hangs_(hangs) {}
  bool WaitForExit(std::uint32_t timeoutMs) override {
    ++owner_.plainWaits;
    if (hangs_) clock_.Sleep(timeoutMs);
    return !hangs_;
  }
  bool WaitForExitPumpingMessages(std::uint32_t timeoutMs) override {
    ++owner_.pumpedWaits;
    // An endless wait for a hanging program returns false at once and leaves the clock alone,
    // since there is no limit to charge.
    if (hangs_ && timeoutMs != kWaitForever) clock_.Sleep(timeoutMs);
    return !hangs_;
  }
  bool ExitCode(std::uint32_t& code) override {
    // A hanging program's function has already run and returned a code, but that code is withheld
    // here.
    code = hangs_ ? kStillActive : exitCode_;
    return true;
  }

 private:
  static constexpr std::uint32_t kStillActive = 259;
  SimProcesses& owner_;
  SimClock& clock_;
  std::uint32_t exitCode_;
  bool hangs_;
};

class Token : public IAccessToken {
 public:
  explicit Token(SimProcesses& owner) : owner_(owner) {}
  bool LookupPrivilege(const std::wstring& name, std::uint64_t& luid) override {
    // Only this one privilege is known. The number given out here is the one EnablePrivilege
    // accepts.
    if (name != L"SeDebugPrivilege") return false;
    luid = 20;  // SE_DEBUG_PRIVILEGE
    return true;
  }
  Win32Error EnablePrivilege(std::uint64_t luid) override {
    if (luid != 20) return kErrorNotAllAssigned;
    // The flag lives in the owner, not in the token, so it stays set after the token is destroyed;
    // OpenAndTerminate reads it there.
    owner_.debugPrivilegeEnabled = true;
    return kErrorSuccess;
  }

 private:
  SimProcesses& owner_;
};

}  // namespace

void SimProcesses::InstallProgram(const std::wstring& fullPath, SimProgram program) {
  // Folding the path makes the look-up in Start ignore case. Installing a second program at the
  // same path replaces the first.
  programs_[ToUpperAscii(fullPath)] = std::move(program);
}

Win32Error SimProcesses::Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) {
  const std::wstring key = ToUpperAscii(start.applicationName);
  auto it = programs_.find(key);
  if (start.applicationName.empty() || it == programs_.end() || failingPrograms.count(start.applicationName))
    return kErrorFileNotFound;
  // A refused start gets neither this call nor an entry in started. For an accepted one, the hook
  // can still change the machine before the program sees it.
  if (beforeStart) beforeStart(start);
  started.push_back(start);
  // The program's effects are complete before Start returns. One installed with an empty function
  // does nothing and exits with 0.
  std::uint32_t exitCode = it->second ? it->second(start) : 0;
  out = std::make_unique<Process>(*this, clock_, exitCode, hangingPrograms.count(start.applicationName) != 0);
  return kErrorSuccess;
}

bool SimProcesses::Snapshot(std::vector<ProcessEntry>& out) {
  if (snapshotFails) return false;
  out.clear();
  for (const auto& p : running) out.push_back({p.processId, p.exeFile});
  return true;
}

// The order of the checks decides the answer: an unknown id comes first, then the scripted
// openError, and only then the missing privilege. A refused process stays in running.
Win32Error SimProcesses::OpenAndTerminate(std::uint32_t processId, std::uint32_t) {
  auto it = std::find_if(running.begin(), running.end(), [&](const SimProcess& p) { return p.processId == processId; });
  if (it == running.end()) return kErrorInvalidParameter;
  if (it->openError) return it->openError;
  if (it->needsDebugPrivilege && !debugPrivilegeEnabled) return kErrorAccessDenied;
  terminated.push_back(processId);
  running.erase(it);
  return kErrorSuccess;
}

Win32Error SimProcesses::OpenOwnToken(std::unique_ptr<IAccessToken>& out) {
  if (tokenFails) return kErrorAccessDenied;
  out = std::make_unique<Token>(*this);
  return kErrorSuccess;
}

bool SimProcesses::MutexExists(const std::wstring& name) {
  if (abandonedMutexes.count(name)) return true;
  auto it = mutexUntil.find(name);
  // The signed difference keeps working when the tick counter wraps: at 0xFFFFFFF0 with release at
  // 0x10 it is -32, so the mutex is still held. This needs holds shorter than 2^31 ms, about 24
  // days.
  return it != mutexUntil.end() && static_cast<std::int32_t>(clock_.now - it->second) < 0;
}

// The wait costs the clock what it would cost (until the owner lets go, or the whole time limit),
// and it is no sleep: the clock's list of sleeps does not show it.
MutexWait SimProcesses::WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) {
  openError = kErrorSuccess;
  if (auto error = mutexOpenErrors.find(name); error != mutexOpenErrors.end()) {
    openError = error->second;
    return MutexWait::NotOpened;
  }
  // Erasing the name means that only one wait is told of the abandonment.
  if (abandonedMutexes.erase(name)) return MutexWait::Abandoned;
  if (!MutexExists(name)) {
    openError = kErrorFileNotFound;
    return MutexWait::NotOpened;
  }
  // Abandoned names were dealt with above, so MutexExists was true because of an entry in
  // mutexUntil, and left is above zero. With 3000 ms left, a wait of 1000 times out and moves the
  // clock by 1000; a following wait of 5000 costs the remaining 2000 and acquires.
  const std::uint32_t left = mutexUntil[name] - clock_.now;
  if (timeoutMs != kWaitForever && left > timeoutMs) {
    clock_.now += timeoutMs;
    return MutexWait::TimedOut;
  }
  clock_.now += left;
  return MutexWait::Acquired;
}

namespace {

// Counts itself in the map for as long as it lives. The entry is erased at zero because the
// callers test for the name's presence, not for its count.
class HeldMutex : public IHeldObject {
 public:
  HeldMutex(std::map<std::wstring, int>& held, std::wstring name) : held_(held), name_(std::move(name)) {
    ++held_[name_];
  }
  ~HeldMutex() override {
    if (--held_[name_] == 0) held_.erase(name_);
  }

 private:
  std::map<std::wstring, int>& held_;
  std::wstring name_;
};

}  // namespace

Win32Error SimProcesses::CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) {
  // The injected error wins over everything else, and a name closed to administrators is refused
  // before its kind or existence is considered. On each error out is left untouched, so the caller
  // holds nothing.
  if (createMutexError) return createMutexError;
  if (auto it = mutexOwners.find(name); it != mutexOwners.end() && it->second.empty()) return kErrorAccessDenied;
  if (otherKindNames.count(name)) return kErrorInvalidHandle;
  if (heldMutexes.count(name) || MutexExists(name)) return kErrorAlreadyExists;
  out = std::make_unique<HeldMutex>(heldMutexes, name);
  return kErrorSuccess;
}

Win32Error SimProcesses::CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) {
  if (!privateNamespaces) return kErrorCallNotImplemented;
  if (!tokenHasAdministrators) return kErrorAccessDenied;
  // These names have a map of their own, so the same name held through CreateNamedMutex does not
  // clash.
  if (heldAdministratorsMutexes.count(name)) return kErrorAlreadyExists;
  out = std::make_unique<HeldMutex>(heldAdministratorsMutexes, name);
  return kErrorSuccess;
}

Win32Error SimProcesses::MutexOwner(const std::wstring& name, std::wstring& ownerSid) {
  if (otherKindNames.count(name)) return kErrorInvalidHandle;
  // A scripted owner takes precedence, even over a mutex this program holds under the same name.
  if (auto it = mutexOwners.find(name); it != mutexOwners.end()) {
    if (it->second.empty()) return kErrorAccessDenied;  // a DACL that shuts the administrators out
    ownerSid = it->second;
    return kErrorSuccess;
  }
  if (!heldMutexes.count(name) && !MutexExists(name)) return kErrorFileNotFound;
  // The well-known SID of the built-in Administrators group.
  ownerSid = L"S-1-5-32-544";
  return kErrorSuccess;
}

bool SimProcesses::UserNameSamCompatible(std::wstring& name) {
  if (userNameFails) return false;
  name = userName;
  return true;
}

bool SimProcesses::AccountSid(std::wstring& sid) {
  // Clearing accountSid is how this look-up is made to fail.
  if (accountSid.empty()) return false;
  sid = accountSid;
  return true;
}

bool SimProcesses::AccountName(const std::wstring& sid, std::wstring& name) {
  auto it = accountNames.find(sid);
  if (it == accountNames.end()) return false;
  name = it->second;
  return true;
}

}  // namespace kdc::sim
