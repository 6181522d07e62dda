#pragma once
// Stopping and starting services and ending the button manager's monitor process.
#include <string>

#include "platform/Platform.h"

namespace kdc {

enum class ServiceAction { Stop, Start };

// By service name: the display name is translated ("Windows-Bilderfassung (WIA)" on a German
// Windows), the service name is not.
inline constexpr wchar_t kImageServiceName[] = L"stisvc";

// Stops or starts a service given by service name or display name and waits for the change.
void ControlNamedService(Platform& os, ServiceAction action, const std::wstring& name);
void StopServiceAndWait(IClock& clock, IService& service);
void WaitForServiceStart(IClock& clock, IService& service);

// Ends every process whose executable name begins with the monitor's prefix, with the debug
// privilege when a plain open is denied; true when it ended at least one.
bool TerminateMonitorProcess(IProcesses& processes);
bool EnablePrivilege(std::uint64_t privilege, IAccessToken& token);

}  // namespace kdc
