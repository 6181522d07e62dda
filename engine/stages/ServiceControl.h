#pragma once
// Stopping and starting services and ending the button manager's monitor process.
// Tests: native/ServiceControlTest.cpp, win32/win_services_test.cpp, win32/win_processes_test.cpp,
//  native/InterruptedRunTest.cpp.
#include <string>

#include "engine/run/State.h"
#include "engine/safety/WindowsFolders.h"
#include "platform/Platform.h"

namespace kdc {

enum class ServiceAction { Stop, Start };

// The longest wait for a service start, progress or not.
inline constexpr std::uint32_t kServiceStartLimitMs = 5 * 60 * 1000;
// What Windows gives a starting service before it calls the start failed, unless
// ServicesPipeTimeout gives more: no start is given up sooner, progress or not.
inline constexpr std::uint32_t kServiceStartGraceMs = 30 * 1000;
// What ControlNamedService gives when a wait ran out (ERROR_SERVICE_REQUEST_TIMEOUT).
inline constexpr Win32Error kErrorServiceRequestTimeout = 1053;

// What became of a request to a service given by name.
struct ServiceOutcome {
  enum class Result { NoSuchService, Reached, Failed };
  Result result = Result::NoSuchService;
  Win32Error error = kErrorSuccess;  // when Failed: why (kErrorServiceRequestTimeout: the wait ran out)
  bool operator==(const ServiceOutcome&) const = default;
};

// Stops or starts a service given by service name or display name and waits for the change: no
// such service (nothing is asked), the state asked for reached, or failed with the error that kept
// it from that state.
ServiceOutcome ControlNamedService(Platform& os, ServiceAction action, const std::wstring& name);
// Each true when the service was seen in the state asked for.
bool StopServiceAndWait(IClock& clock, IService& service);
bool WaitForServiceStart(IClock& clock, IService& service, std::uint32_t graceMs = kServiceStartGraceMs);
// The grace of a start on this machine: kServiceStartGraceMs, or ServicesPipeTimeout (ms) when larger,
// and never more than kServiceStartLimitMs.
std::uint32_t ServiceStartGraceMs(IRegistry& registry);

// Ends every process whose executable name begins with the monitor's prefix, with the debug
// privilege when a plain open is denied; true when it ended at least one. Each attempt is recorded
// in run, if given.
bool TerminateMonitorProcess(IProcesses& processes, RunState* run = nullptr);
bool EnablePrivilege(std::uint64_t privilege, IAccessToken& token);

}  // namespace kdc
