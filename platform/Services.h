#pragma once
// Service control manager seam.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Win32Values.h"

namespace kdc {

struct ServiceStatus {
  std::uint32_t currentState = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;  // milliseconds
  std::uint32_t controlsAccepted = 0;  // SERVICE_ACCEPT_* bits
};

class IService {
 public:
  virtual ~IService() = default;  // CloseServiceHandle
  virtual Win32Error QueryStatus(ServiceStatus& status) = 0;
  // ControlService(SERVICE_CONTROL_STOP); fills the status it returns.
  virtual Win32Error ControlStop(ServiceStatus& status) = 0;
  virtual Win32Error Start() = 0;  // StartServiceW without arguments
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;  // CloseServiceHandle
  virtual Win32Error OpenNamedService(const std::wstring& serviceName, std::uint32_t access,
                                      std::unique_ptr<IService>& out) = 0;
  // GetServiceKeyNameW: the service name of the service with this display name.
  virtual Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) = 0;
};

class IServices {
 public:
  virtual ~IServices() = default;
  // OpenSCManagerW on the local machine's active database.
  virtual Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) = 0;
};

}  // namespace kdc
