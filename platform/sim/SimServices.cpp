#include "platform/sim/SimServices.h"

#include "platform/PathText.h"

namespace kdc::sim {

void SimService::Advance(std::uint32_t now) {
  while (!timeline.empty() && static_cast<std::int32_t>(now - timeline.front().first) >= 0) {
    status = timeline.front().second;
    timeline.erase(timeline.begin());
  }
}

namespace {

class Service : public IService {
 public:
  Service(SimService& service, SimClock& clock) : s_(service), clock_(clock) {}
  Win32Error QueryStatus(ServiceStatus& status) override {
    ++s_.queries;
    if (s_.queryError) return s_.queryError;
    s_.Advance(clock_.now);
    status = s_.status;
    return kErrorSuccess;
  }
  Win32Error ControlStop(ServiceStatus& status) override {
    ++s_.stopRequests;
    s_.Advance(clock_.now);
    Win32Error error;
    if (s_.onStop) {
      error = s_.onStop(s_, clock_.now);
    } else if (s_.status.currentState == kServiceStopped) {
      error = kErrorServiceNotActive;
    } else {
      s_.status = {kServiceStopped, 0, 0};
      error = kErrorSuccess;
    }
    s_.Advance(clock_.now);
    status = s_.status;
    return error;
  }
  Win32Error Start() override {
    ++s_.startRequests;
    s_.Advance(clock_.now);
    if (s_.onStart) return s_.onStart(s_, clock_.now);
    if (s_.status.currentState != kServiceStopped) return kErrorServiceAlreadyRunning;
    s_.status = {kServiceRunning, 0, 0};
    return kErrorSuccess;
  }

 private:
  SimService& s_;
  SimClock& clock_;
};

class Manager : public IServiceManager {
 public:
  explicit Manager(SimServices& services) : services_(services) {}
  Win32Error OpenNamedService(const std::wstring& name, std::uint32_t, std::unique_ptr<IService>& out) override {
    SimService* service = services_.Find(name);
    if (!service) return kErrorServiceDoesNotExist;
    if (service->openError) return service->openError;
    out = std::make_unique<Service>(*service, services_.clock());
    return kErrorSuccess;
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    for (auto& [name, service] : services_.services)
      if (EqualsNoCase(service.displayName, displayName)) {
        serviceName = name;
        return kErrorSuccess;
      }
    return kErrorServiceDoesNotExist;
  }

 private:
  SimServices& services_;
};

}  // namespace

SimService& SimServices::Add(const std::wstring& name, const std::wstring& displayName, std::uint32_t state) {
  SimService& service = services[name];
  service.name = name;
  service.displayName = displayName;
  service.status = {state, 0, 0};
  return service;
}

SimService* SimServices::Find(const std::wstring& name) {
  for (auto& [key, service] : services)
    if (EqualsNoCase(key, name)) return &service;
  return nullptr;
}

Win32Error SimServices::OpenManager(std::uint32_t, std::unique_ptr<IServiceManager>& out) {
  if (managerError) return managerError;
  out = std::make_unique<Manager>(*this);
  return kErrorSuccess;
}

}  // namespace kdc::sim
