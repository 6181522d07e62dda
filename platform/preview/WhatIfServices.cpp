#include "platform/preview/WhatIfServices.h"

namespace kdc::preview {
namespace {

class WhatIfService : public IService {
 public:
  WhatIfService(std::unique_ptr<IService> service, std::optional<ServiceStatus>& pretended, Pretence& pretence)
      : service_(std::move(service)), pretended_(pretended), pretence_(pretence) {}
  Win32Error QueryStatus(ServiceStatus& status) override {
    if (pretended_) {
      status = *pretended_;
      return kErrorSuccess;
    }
    return service_->QueryStatus(status);
  }
  Win32Error ControlStop(ServiceStatus& status) override {
    if (Win32Error error = QueryStatus(status)) return error;
    if (status.currentState == kServiceStopped) return kErrorServiceNotActive;
    return Pretend(kServiceStopped, status);
  }
  Win32Error Start() override {
    ServiceStatus status;
    if (Win32Error error = QueryStatus(status)) return error;
    if (status.currentState != kServiceStopped) return kErrorServiceAlreadyRunning;
    return Pretend(kServiceRunning, status);
  }

 private:
  Win32Error Pretend(std::uint32_t state, ServiceStatus& status) {
    pretended_ = ServiceStatus{state, 0, 0};
    status = *pretended_;
    ++pretence_.changes;
    return kErrorSuccess;
  }
  std::unique_ptr<IService> service_;
  std::optional<ServiceStatus>& pretended_;
  Pretence& pretence_;
};

class WhatIfServiceManager : public IServiceManager {
 public:
  WhatIfServiceManager(std::unique_ptr<IServiceManager> manager,
                       std::map<std::wstring, std::optional<ServiceStatus>>& states, Pretence& pretence)
      : manager_(std::move(manager)), states_(states), pretence_(pretence) {}
  Win32Error OpenNamedService(const std::wstring& name, std::uint32_t access, std::unique_ptr<IService>& out) override {
    std::unique_ptr<IService> inner;
    Win32Error error = manager_->OpenNamedService(name, access, inner);
    if (error == kErrorSuccess)
      out = std::make_unique<WhatIfService>(std::move(inner), states_[Folded(name)], pretence_);
    return error;
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    return manager_->KeyNameFromDisplayName(displayName, serviceName);
  }

 private:
  std::unique_ptr<IServiceManager> manager_;
  std::map<std::wstring, std::optional<ServiceStatus>>& states_;
  Pretence& pretence_;
};

}  // namespace

Win32Error WhatIfServices::OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) {
  std::unique_ptr<IServiceManager> inner;
  Win32Error error = services_.OpenManager(access, inner);
  if (error == kErrorSuccess) out = std::make_unique<WhatIfServiceManager>(std::move(inner), states_, pretence_);
  return error;
}

}  // namespace kdc::preview
