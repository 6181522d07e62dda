#pragma once
#include "platform/Folders.h"

namespace kdc::win32 {

class Win32Clock : public IClock {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t ms) override;
};

}  // namespace kdc::win32
