#include "platform/win32/Win32Services.h"

#include <windows.h>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

ServiceStatus FromWin32(const SERVICE_STATUS& status) {
  return ServiceStatus{status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint, status.dwControlsAccepted};
}

class Service : public IService {
 public:
  explicit Service(UniqueServiceHandle handle) : handle_(std::move(handle)) {}
  Win32Error QueryStatus(ServiceStatus& status) override {
    SERVICE_STATUS raw = {};
    if (!::QueryServiceStatus(handle_.get(), &raw)) return ::GetLastError();
    status = FromWin32(raw);
    return ERROR_SUCCESS;
  }
  Win32Error ControlStop(ServiceStatus& status) override {
    SERVICE_STATUS raw = {};
    if (!::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &raw)) return ::GetLastError();
    status = FromWin32(raw);
    return ERROR_SUCCESS;
  }
  Win32Error Start() override { return ::StartServiceW(handle_.get(), 0, nullptr) ? ERROR_SUCCESS : ::GetLastError(); }

 private:
  UniqueServiceHandle handle_;
};

class Manager : public IServiceManager {
 public:
  explicit Manager(UniqueServiceHandle handle) : handle_(std::move(handle)) {}
  Win32Error OpenNamedService(const std::wstring& name, std::uint32_t access, std::unique_ptr<IService>& out) override {
    UniqueServiceHandle service(::OpenServiceW(handle_.get(), name.c_str(), access));
    if (!service) return ::GetLastError();
    out = std::make_unique<Service>(std::move(service));
    return ERROR_SUCCESS;
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    wchar_t buffer[257] = {};  // service names are at most 256 characters
    DWORD size = 257;
    if (!::GetServiceKeyNameW(handle_.get(), displayName.c_str(), buffer, &size)) return ::GetLastError();
    serviceName = buffer;
    return ERROR_SUCCESS;
  }

 private:
  UniqueServiceHandle handle_;
};

}  // namespace

Win32Error Win32Services::OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return ::GetLastError();
  out = std::make_unique<Manager>(std::move(manager));
  return ERROR_SUCCESS;
}

}  // namespace kdc::win32
