#pragma once
#include "platform/SystemRestore.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

// The points that exist and the frequency are read from the machine; a point and a changed
// frequency are only pretended. A pretended point is never listed, so it is never called made.
class WhatIfSystemRestore : public ISystemRestore {
 public:
  WhatIfSystemRestore(ISystemRestore& inner, Pretence& pretence) : inner_(inner), pretence_(pretence) {}
  bool BeginSystemChange(const std::wstring&, RestorePointStatus& out) override {
    out = {};
    return ++pretence_.changes, true;
  }
  bool EndSystemChange(std::int64_t, bool) override { return ++pretence_.changes, true; }
  Win32Error ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) override {
    return inner_.ListRestorePoints(sequenceNumbers);
  }
  Win32Error QueryCreationFrequency(std::optional<std::uint32_t>& minutes) override {
    return inner_.QueryCreationFrequency(minutes);
  }
  Win32Error SetCreationFrequency(std::optional<std::uint32_t>) override { return ++pretence_.changes, kErrorSuccess; }

 private:
  ISystemRestore& inner_;
  Pretence& pretence_;
};

}  // namespace kdc::preview
