#pragma once
// Event-log seam: the run's outcome written to the Application log, where event forwarding and
// security tools read it without a share.
#include <cstdint>
#include <string>

#include "platform/Win32Values.h"

namespace kdc {

enum class EventType { Information, Warning, Error };

// The name events carry, and under which the message file is registered.
inline constexpr const wchar_t* kEventSourceName = L"QVRFileCleaner";

class IEventLog {
 public:
  virtual ~IEventLog() = default;
  // ReportEventW under kEventSourceName with the text as its one insertion string; the source is
  // registered first (HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>, with
  // the system's generic message file) when it is not. id is 1 to 1000, the range that message
  // file holds. Success, or the error met.
  virtual Win32Error Report(EventType type, std::uint32_t id, const std::wstring& text) = 0;
};

}  // namespace kdc
