#include "platform/sim/SimDevices.h"

#include <algorithm>

namespace kdc::sim {
namespace {

// A snapshot of the interfaces when the set was made, as a device-information set is.
class DeviceInfoSet : public IDeviceInfoSet {
 public:
  DeviceInfoSet(SimDevices& owner) : owner_(owner), members_(owner.interfaces.begin(), owner.interfaces.end()) {}

  bool EnumInterface(std::uint32_t index) override { return index < members_.size(); }

  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData, std::wstring& path) override {
    if (index >= members_.size()) return false;
    const auto& member = members_[index];
    if (member.detailFails || !SimDevices::PathFits(member.path, detailBytes)) return false;
    path = member.path;
    if (withDeviceData) deviceDataIndex_ = static_cast<int>(index);
    return true;
  }

  bool SetRemoveParams(std::uint32_t index) override {
    ++owner_.setParamsCalls;
    if (deviceDataIndex_ != static_cast<int>(index)) return false;  // no device element fetched
    paramsIndex_ = members_[index].setParamsFails ? -1 : deviceDataIndex_;
    return paramsIndex_ >= 0;
  }

  bool CallRemove(std::uint32_t index) override {
    ++owner_.removeCalls;
    if (paramsIndex_ != static_cast<int>(index) || members_[index].removeFails) return false;
    const std::wstring device = members_[index].instanceId;
    auto& all = owner_.interfaces;
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& i) { return i.instanceId == device; }), all.end());
    owner_.removed.push_back(device);
    needsRestart_ = members_[index].removalNeedsRestart;
    return true;
  }

  bool RemovalNeedsRestart(std::uint32_t index) override {
    return paramsIndex_ == static_cast<int>(index) && needsRestart_;
  }

 private:
  SimDevices& owner_;
  std::vector<SimDeviceInterface> members_;
  int deviceDataIndex_ = -1;
  int paramsIndex_ = -1;
  bool needsRestart_ = false;
};

}  // namespace

SimDeviceInterface& SimDevices::Add(const std::wstring& path, const std::wstring& instanceId) {
  SimDeviceInterface added;
  added.path = path;
  added.instanceId = instanceId.empty() ? L"DEVICE\\" + std::to_wstring(interfaces.size()) : instanceId;
  interfaces.push_back(added);
  return interfaces.back();
}

std::unique_ptr<IDeviceInfoSet> SimDevices::OpenImageInterfaces() {
  if (openFails) return nullptr;
  ++setsOpened;
  return std::make_unique<DeviceInfoSet>(*this);
}

}  // namespace kdc::sim
