#pragma once
#include "platform/Devices.h"

namespace kdc::sim {

// Placeholder: no Image-class interfaces until simulated devices land.
class SimDevices : public IDevices {
 public:
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override { return nullptr; }
};

}  // namespace kdc::sim
