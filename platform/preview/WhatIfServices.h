#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Services.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

class WhatIfServices : public IServices {
 public:
  WhatIfServices(IServices& services, Pretence& pretence) : services_(services), pretence_(pretence) {}
  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override;

 private:
  IServices& services_;
  Pretence& pretence_;
  std::map<std::wstring, std::optional<ServiceStatus>> states_;  // by folded service name
};

}  // namespace kdc::preview
