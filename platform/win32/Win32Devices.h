#pragma once
#include "platform/Devices.h"

namespace kdc::win32 {

// SetupAPI over the Image device-interface class.
class Win32Devices : public IDevices {
 public:
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override;
};

}  // namespace kdc::win32
