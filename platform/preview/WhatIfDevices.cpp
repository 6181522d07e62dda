#include "platform/preview/WhatIfDevices.h"

namespace kdc::preview {
namespace {

class WhatIfDeviceSet : public IDeviceInfoSet {
 public:
  WhatIfDeviceSet(std::unique_ptr<IDeviceInfoSet> set, Pretence& pretence)
      : set_(std::move(set)), pretence_(pretence) {}
  bool EnumInterface(std::uint32_t index) override { return set_->EnumInterface(index); }
  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData, std::wstring& path) override {
    return set_->InterfacePath(index, detailBytes, withDeviceData, path);
  }
  bool SetRemoveParams(std::uint32_t) override { return true; }
  bool CallRemove(std::uint32_t) override { return ++pretence_.changes, true; }
  bool RemovalNeedsRestart(std::uint32_t) override { return false; }

 private:
  std::unique_ptr<IDeviceInfoSet> set_;
  Pretence& pretence_;
};

}  // namespace

std::unique_ptr<IDeviceInfoSet> WhatIfDevices::OpenImageInterfaces() {
  auto set = devices_.OpenImageInterfaces();
  if (!set) return nullptr;
  return std::make_unique<WhatIfDeviceSet>(std::move(set), pretence_);
}

}  // namespace kdc::preview
