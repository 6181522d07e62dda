#include "engine/ServiceControl.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/ProductData.h"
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

Win32Error OpenByNameOrDisplayName(IServiceManager& manager, const std::wstring& name,
                                   std::unique_ptr<IService>& service) {
  Win32Error error = manager.OpenNamedService(name, kServiceAccess, service);
  if (error == kErrorSuccess) return error;
  std::wstring keyName;
  if (manager.KeyNameFromDisplayName(name, keyName) != kErrorSuccess) return error;
  return manager.OpenNamedService(keyName, kServiceAccess, service);
}

}  // namespace

void StopServiceAndWait(IClock& clock, IService& service) {
  const std::uint32_t t0 = clock.TickCount();
  ServiceStatus status;
  if (service.QueryStatus(status) != kErrorSuccess) return;
  if (status.currentState == kServiceStopped) return;
  // A stop already under way is waited for before one is asked for.
  while (status.currentState == kServiceStopPending) {
    clock.Sleep(PollInterval(status));
    if (service.QueryStatus(status) != kErrorSuccess) return;
    if (status.currentState == kServiceStopped) return;
    if (Since(clock, t0) > kStopLimitMs) return;
  }
  const std::uint32_t t1 = clock.TickCount();
  if (service.ControlStop(status) != kErrorSuccess) return;
  while (status.currentState != kServiceStopped) {
    clock.Sleep(PollInterval(status));
    if (service.QueryStatus(status) != kErrorSuccess) return;
    if (status.currentState == kServiceStopped) return;
    if (Since(clock, t1) > kStopLimitMs) return;
  }
}

void WaitForServiceStart(IClock& clock, IService& service) {
  ServiceStatus status;
  if (service.QueryStatus(status) != kErrorSuccess) return;
  std::uint32_t since = clock.TickCount();
  std::uint32_t checkPoint = status.checkPoint;
  while (status.currentState == kServiceStartPending) {
    clock.Sleep(PollInterval(status));
    if (service.QueryStatus(status) != kErrorSuccess) return;
    if (status.checkPoint > checkPoint) {
      // Progress restarts the clock, however long the start takes.
      checkPoint = status.checkPoint;
      since = clock.TickCount();
    } else if (Since(clock, since) > std::min(status.waitHint, kStopLimitMs)) {
      return;
    }
  }
}

void ControlNamedService(Platform& os, ServiceAction action, const std::wstring& name) {
  std::unique_ptr<IServiceManager> manager;
  if (os.services.OpenManager(kScManagerAllAccess, manager) != kErrorSuccess) return;
  std::unique_ptr<IService> service;
  if (OpenByNameOrDisplayName(*manager, name, service) != kErrorSuccess) return;
  if (action == ServiceAction::Stop) {
    StopServiceAndWait(os.clock, *service);
  } else if (service->Start() == kErrorSuccess) {
    WaitForServiceStart(os.clock, *service);
  }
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
bool TerminateMonitorProcess(IProcesses& processes) {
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
  }
  return terminated;
}

}  // namespace kdc
