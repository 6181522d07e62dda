#pragma once
#include <cstdint>
#include <vector>

#include "platform/Folders.h"

namespace kdc::sim {

// Virtual time: Sleep advances it at once, so a 15 s wait costs nothing.
class SimClock : public IClock {
 public:
  std::uint32_t TickCount() override { return now; }
  void Sleep(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
  std::uint32_t now = 1000;
  std::vector<std::uint32_t> sleeps;
};

}  // namespace kdc::sim
