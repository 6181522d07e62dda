#pragma once
#include "platform/Services.h"

namespace kdc::win32 {

class Win32Services : public IServices {
 public:
  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override;
};

}  // namespace kdc::win32
