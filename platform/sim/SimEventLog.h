#pragma once
// The Application log of the simulated machine: what was reported, in order, under the one source.
#include <string>
#include <vector>

#include "platform/EventLog.h"

namespace kdc::sim {

class SimEventLog : public IEventLog {
 public:
  struct Event {
    EventType type = EventType::Information;
    std::uint32_t id = 0;
    std::wstring text;
  };

  Win32Error Report(EventType type, std::uint32_t id, const std::wstring& text) override {
    if (failWith) return failWith;
    // ReportEventW refuses an id its message file cannot hold only in the viewer; the sim is stricter.
    if (id == 0 || id > 1000) return kErrorInvalidParameter;
    events.push_back({type, id, text});
    return kErrorSuccess;
  }

  std::vector<Event> events;
  Win32Error failWith = kErrorSuccess;  // fault injection: every report fails so
};

}  // namespace kdc::sim
