#pragma once
#include "platform/Registry.h"

namespace kdc::sim {

// Placeholder: an empty registry until the simulated registry lands.
class SimRegistry : public IRegistry {
 public:
  Win32Error OpenKey(RegRoot, const std::wstring&, std::uint32_t, std::unique_ptr<IRegKey>&) override {
    return kErrorFileNotFound;
  }
  bool HasRegDeleteKeyEx() override { return true; }
};

}  // namespace kdc::sim
