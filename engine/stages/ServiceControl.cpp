#include "engine/stages/ServiceControl.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr std::uint32_t kStopLimitMs = 15000;  // per phase; also the longest wait without progress
constexpr std::uint32_t kServiceAccess =
    kServiceStop | kServiceStart | kServiceEnumerateDependents | kServiceQueryStatus;

// Tick differences are taken modulo 2^32, so a wrap of the tick count costs nothing.
std::uint32_t Since(IClock& clock, std::uint32_t start) { return clock.TickCount() - start; }

// A tenth of the service's own hint, kept between 1 and 10 s: a hint of 0 would make the wait a
// busy loop, and a huge one would sleep far past the limits (on the window's thread, too).
std::uint32_t PollInterval(const ServiceStatus& status) {
  return std::clamp<std::uint32_t>(status.waitHint / 10, 1000, 10000);
}

// Most services reach the state asked for within a few tens of milliseconds, so the first looks
// come soon and each pause doubles until it is the service's own interval: a quick service costs a
// few queries instead of a whole second, a slow one is asked no more often than before after 1.3 s.
class PollPauses {
 public:
  std::uint32_t Next(const ServiceStatus& status) {
    const std::uint32_t ms = std::min(next_, PollInterval(status));
    next_ = std::min(next_ * 2, kLongestPollMs);
    return ms;
  }

 private:
  static constexpr std::uint32_t kFirstPollMs = 20;
  static constexpr std::uint32_t kLongestPollMs = 10000;
  std::uint32_t next_ = kFirstPollMs;
};

Win32Error OpenByNameOrDisplayName(IServiceManager& manager, const std::wstring& name,
                                   std::unique_ptr<IService>& service) {
  Win32Error error = manager.OpenNamedService(name, kServiceAccess, service);
  if (error == kErrorSuccess) return error;
  std::wstring keyName;
  if (manager.KeyNameFromDisplayName(name, keyName) != kErrorSuccess) return error;
  return manager.OpenNamedService(keyName, kServiceAccess, service);
}

}  // namespace

bool StopServiceAndWait(IClock& clock, IService& service) {
  const std::uint32_t t0 = clock.TickCount();
  ServiceStatus status;
  if (service.QueryStatus(status) != kErrorSuccess) return false;
  if (status.currentState == kServiceStopped) return true;
  PollPauses pauses;
  // A stop already under way is waited for before one is asked for.
  while (status.currentState == kServiceStopPending) {
    clock.Sleep(pauses.Next(status));
    if (service.QueryStatus(status) != kErrorSuccess) return false;
    if (status.currentState == kServiceStopped) return true;
    if (Since(clock, t0) > kStopLimitMs) return false;
  }
  const std::uint32_t t1 = clock.TickCount();
  if (service.ControlStop(status) != kErrorSuccess) return false;
  pauses = PollPauses();
  while (status.currentState != kServiceStopped) {
    clock.Sleep(pauses.Next(status));
    if (service.QueryStatus(status) != kErrorSuccess) return false;
    if (status.currentState == kServiceStopped) return true;
    if (Since(clock, t1) > kStopLimitMs) return false;
  }
  return true;
}

bool WaitForServiceStart(IClock& clock, IService& service, std::uint32_t graceMs) {
  ServiceStatus status;
  if (service.QueryStatus(status) != kErrorSuccess) return false;
  const std::uint32_t begun = clock.TickCount();
  std::uint32_t since = begun;
  std::uint32_t checkPoint = status.checkPoint;
  PollPauses pauses;
  while (status.currentState == kServiceStartPending) {
    clock.Sleep(pauses.Next(status));
    if (service.QueryStatus(status) != kErrorSuccess) return false;
    // A check point that rises for ever must not hold the run for ever.
    if (status.currentState == kServiceStartPending && Since(clock, begun) >= kServiceStartLimitMs) return false;
    if (status.checkPoint > checkPoint) {
      // Progress restarts the clock, however long the start takes.
      checkPoint = status.checkPoint;
      since = clock.TickCount();
    } else if (Since(clock, begun) >= graceMs && Since(clock, since) > std::min(status.waitHint, kStopLimitMs)) {
      return false;
    }
  }
  return status.currentState == kServiceRunning;
}

std::uint32_t ServiceStartGraceMs(IRegistry& registry) {
  std::unique_ptr<IRegKey> control;
  if (registry.OpenKey(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control", kKeyRead, control))
    return kServiceStartGraceMs;
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  for (std::uint32_t index = 0; control->EnumValue(index, name, type, data) == kErrorSuccess; ++index) {
    if (!EqualsNoCase(name, L"ServicesPipeTimeout")) continue;
    if (type != kRegDword || data.size() != 4) break;
    const std::uint32_t ms = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return std::clamp(ms, kServiceStartGraceMs, kServiceStartLimitMs);
  }
  return kServiceStartGraceMs;
}

namespace {

ServiceOutcome Outcome(Win32Error error) {
  return error ? ServiceOutcome{ServiceOutcome::Result::Failed, error}
               : ServiceOutcome{ServiceOutcome::Result::Reached};
}

}  // namespace

ServiceOutcome ControlNamedService(Platform& os, ServiceAction action, const std::wstring& name) {
  std::unique_ptr<IServiceManager> manager;
  if (Win32Error error = os.services.OpenManager(kScManagerAllAccess, manager)) return Outcome(error);
  std::unique_ptr<IService> service;
  if (Win32Error error = OpenByNameOrDisplayName(*manager, name, service))
    return error == kErrorServiceDoesNotExist ? ServiceOutcome{} : Outcome(error);
  if (action == ServiceAction::Stop)
    return Outcome(StopServiceAndWait(os.clock, *service) ? kErrorSuccess : kErrorServiceRequestTimeout);
  const Win32Error error = service->Start();
  if (error == kErrorServiceAlreadyRunning) return Outcome(kErrorSuccess);
  if (error != kErrorSuccess) return Outcome(error);
  return Outcome(WaitForServiceStart(os.clock, *service, ServiceStartGraceMs(os.registry))
                     ? kErrorSuccess
                     : kErrorServiceRequestTimeout);
}

bool EnablePrivilege(std::uint64_t privilege, IAccessToken& token) {
  return token.EnablePrivilege(privilege) == kErrorSuccess;
}

namespace {

bool EnableDebugPrivilege(IProcesses& processes) {
  std::unique_ptr<IAccessToken> token;
  if (processes.OpenOwnToken(token) != kErrorSuccess) return false;
  std::uint64_t debugPrivilege = 0;
  if (!token->LookupPrivilege(L"SeDebugPrivilege", debugPrivilege)) return false;
  return EnablePrivilege(debugPrivilege, *token);
}

}  // namespace

// With several users signed in each runs a monitor of its own, so every match is ended.
bool TerminateMonitorProcess(IProcesses& processes, RunState* run) {
  std::vector<ProcessEntry> entries;
  if (!processes.Snapshot(entries)) return false;
  bool terminated = false;
  std::optional<bool> privilege;  // asked for once, at the first denial; it stays enabled
  for (const auto& entry : entries) {
    if (ToUpperAscii(entry.exeFile).rfind(product::MonitorProcessPrefix, 0) != 0) continue;
    Win32Error error = processes.OpenAndTerminate(entry.processId, 0);
    if (error == kErrorAccessDenied) {
      if (!privilege) privilege = EnableDebugPrivilege(processes);
      if (*privilege) error = processes.OpenAndTerminate(entry.processId, 0);
    }
    terminated = terminated || error == kErrorSuccess;
    if (run)
      run->Record(ActionKind::Process, L"end", entry.exeFile + L" (process " + std::to_wstring(entry.processId) + L")",
                  error ? ActionResult::Failed : ActionResult::Done,
                  error ? std::optional<std::uint32_t>(error) : std::nullopt);
  }
  return terminated;
}

}  // namespace kdc
