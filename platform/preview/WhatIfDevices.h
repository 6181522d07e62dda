#pragma once
#include <memory>

#include "platform/Devices.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

class WhatIfDevices : public IDevices {
 public:
  WhatIfDevices(IDevices& devices, Pretence& pretence) : devices_(devices), pretence_(pretence) {}
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override;

 private:
  IDevices& devices_;
  Pretence& pretence_;
};

}  // namespace kdc::preview
