#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "platform/sim/SimClock.h"

namespace kdc::sim {

struct SimProcess {
  std::uint32_t processId;
  std::wstring exeFile;
  bool needsDebugPrivilege = false;  // opening is denied until SeDebugPrivilege is enabled
  Win32Error openError = kErrorSuccess;
};

// A program the simulated machine can run: its effect on the machine and its exit code.
using SimProgram = std::function<std::uint32_t(const ProcessStart&)>;

class SimProcesses : public IProcesses {
 public:
  explicit SimProcesses(SimClock& clock) : clock_(clock) {}

  // Programs are found by their full path only (case-insensitive), never by search.
  void InstallProgram(const std::wstring& fullPath, SimProgram program);

  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override;
  bool Snapshot(std::vector<ProcessEntry>& out) override;
  Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) override;
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override;
  MutexWait WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) override;
  ProductState QueryProductState(const std::wstring& bracedCode) override {
    return productState ? productState(bracedCode) : ProductState::NotAsked;
  }
  // Whether another program holds a mutex of that name (owned, or its owner gone).
  bool MutexExists(const std::wstring& name);
  Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override;
  Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override;
  Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) override;
  bool UserNameSamCompatible(std::wstring& name) override;
  bool AccountSid(std::wstring& sid) override;
  bool AccountName(const std::wstring& sid, std::wstring& name) override;
  std::vector<std::wstring> ComputerNames() override { return computerNames; }

  std::vector<SimProcess> running;
  std::function<void(const ProcessStart&)> beforeStart;  // called on the starting thread, before the program runs
  std::vector<ProcessStart> started;                 // every start that succeeded, in order
  std::vector<std::uint32_t> terminated;             // process ids
  std::map<std::wstring, std::uint32_t> mutexUntil;  // name → tick at which its owner releases it and it vanishes
  std::set<std::wstring> abandonedMutexes;           // owner ended holding it: the next wait takes it abandoned
  std::map<std::wstring, Win32Error> mutexOpenErrors;  // OpenMutexW fails so (access denied, ...)
  // What MsiQueryProductStateW answers (the simulated Windows Installer sets it); unset: not asked.
  std::function<ProductState(const std::wstring&)> productState;
  std::map<std::wstring, int> heldMutexes;           // name → handles open on it (CreateNamedMutex)
  Win32Error createMutexError = kErrorSuccess;       // fault injection
  // Any program may make a global name first: name -> its owner (SID text), for those not made by
  // this program, whose own are owned by the administrators (an elevated token's default owner).
  // An empty owner: one whose DACL shuts the administrators out (5). otherKindNames: an object of
  // another kind (an event) has the name (6).
  std::map<std::wstring, std::wstring> mutexOwners;
  std::set<std::wstring> otherKindNames;
  // Private namespaces: a boundary holding the Administrators group admits only a token with that
  // group enabled. Without them (before Windows Vista, or Wine) the call is not implemented.
  bool privateNamespaces = true;
  bool tokenHasAdministrators = true;
  std::map<std::wstring, int> heldAdministratorsMutexes;
  std::wstring userName = L"KIM-PC\\kim";
  bool userNameFails = false;
  std::wstring accountSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";    // kim's
  std::map<std::wstring, std::wstring> accountNames = {{accountSid, userName}};  // SID text -> account
  std::vector<std::wstring> computerNames = {L"KIM-PC", L"kim-pc", L"kim-pc.corp.example"};
  bool snapshotFails = false;
  bool tokenFails = false;
  bool debugPrivilegeEnabled = false;
  std::set<std::wstring> failingPrograms;  // full paths whose start fails
  std::set<std::wstring> hangingPrograms;  // full paths of programs that never end
  int pumpedWaits = 0;
  int plainWaits = 0;

 private:
  SimClock& clock_;
  std::map<std::wstring, SimProgram> programs_;  // by folded full path
};

}  // namespace kdc::sim
