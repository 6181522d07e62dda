#pragma once
#include "platform/Devices.h"

namespace kdc::win32 {

// Placeholder until the device layer lands: no device set.
class Win32Devices : public IDevices {
 public:
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override { return nullptr; }
};

}  // namespace kdc::win32
