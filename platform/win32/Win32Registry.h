#pragma once
#include "platform/Registry.h"

namespace kdc::win32 {

// Placeholder until the registry layer lands: no key can be opened.
class Win32Registry : public IRegistry {
 public:
  Win32Error OpenKey(RegRoot, const std::wstring&, std::uint32_t, std::unique_ptr<IRegKey>&) override { return 2; }
  bool HasRegDeleteKeyEx() override { return false; }
};

}  // namespace kdc::win32
