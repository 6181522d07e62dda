#pragma once
// Stopping and starting services and ending the button manager's monitor process.
#include <string>

#include "platform/Platform.h"

namespace kdc {

enum class ServiceAction { Stop, Start };

inline constexpr wchar_t kMonitorServiceName[] = L"Tapwise 4.0 Monitor";
inline constexpr wchar_t kImageServiceName[] = L"Windows Image Acquisition (WIA)";

// Stops or starts a service given by service name or display name and waits for the change.
void ControlNamedService(Platform& os, ServiceAction action, const std::wstring& name);
void StopServiceAndWait(IClock& clock, IService& service);
void WaitForServiceStart(IClock& clock, IService& service);

// Ends the first process whose executable name begins with TWMONEX, with the debug privilege when
// a plain open is denied.
bool TerminateMonitorProcess(IProcesses& processes);
bool EnablePrivilege(std::uint64_t privilege, IAccessToken& token);

}  // namespace kdc
