#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "platform/sim/SimClock.h"

namespace kdc::sim {

// A service whose state follows a script on the virtual clock: transitions scheduled at ticks are
// applied when the status is read.
struct SimService {
  std::wstring name;
  std::wstring displayName;
  ServiceStatus status{kServiceRunning, 0, 0};
  std::vector<std::pair<std::uint32_t, ServiceStatus>> timeline;  // (tick, status), applied in order

  // What a stop or start request does; defaults: stop → stopped at once, start → running at once.
  std::function<Win32Error(SimService&, std::uint32_t now)> onStop;
  std::function<Win32Error(SimService&, std::uint32_t now)> onStart;

  int queries = 0;
  int stopRequests = 0;
  int startRequests = 0;
  Win32Error openError = kErrorSuccess;  // fault injection
  Win32Error queryError = kErrorSuccess;

  void At(std::uint32_t tick, std::uint32_t state, std::uint32_t checkPoint = 0, std::uint32_t waitHint = 0) {
    timeline.push_back({tick, ServiceStatus{state, checkPoint, waitHint}});
  }
  void Advance(std::uint32_t now);
};

class SimServices : public IServices {
 public:
  explicit SimServices(SimClock& clock) : clock_(clock) {}
  SimService& Add(const std::wstring& name, const std::wstring& displayName, std::uint32_t state);
  SimService* Find(const std::wstring& name);

  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override;

  Win32Error managerError = kErrorSuccess;
  std::map<std::wstring, SimService> services;  // by service name
  SimClock& clock() { return clock_; }

 private:
  SimClock& clock_;
};

}  // namespace kdc::sim
