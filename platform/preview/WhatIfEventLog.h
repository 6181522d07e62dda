#pragma once
#include "platform/EventLog.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

// A report writes to the Application log and may register the source: only pretended.
class WhatIfEventLog : public IEventLog {
 public:
  explicit WhatIfEventLog(Pretence& pretence) : pretence_(pretence) {}
  Win32Error Report(EventType, std::uint32_t, const std::wstring&) override {
    return ++pretence_.changes, kErrorSuccess;
  }

 private:
  Pretence& pretence_;
};

}  // namespace kdc::preview
