#pragma once
#include <cstdint>

#include "platform/Folders.h"

namespace kdc::preview {

// Waits cost nothing in a preview; the clock still moves by what was "slept", so every wait
// that counts elapsed time still ends.
class WhatIfClock : public IClock {
 public:
  explicit WhatIfClock(IClock& clock) : clock_(clock) {}
  std::uint32_t TickCount() override { return clock_.TickCount() + slept_; }
  void Sleep(std::uint32_t ms) override { slept_ += ms; }

 private:
  IClock& clock_;
  std::uint32_t slept_ = 0;
};

}  // namespace kdc::preview
