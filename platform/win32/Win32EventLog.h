#pragma once
#include "platform/EventLog.h"

namespace kdc::win32 {

// The source is registered with the system's generic message file, EventCreate.exe in the system
// folder, whose messages 1 to 1000 each show their one insertion string as it is. The program's own
// file is no place for a message table: it runs from the user's temporary folder, where that user
// could replace it with a file whose text the viewer would then show under this source.
class Win32EventLog : public IEventLog {
 public:
  Win32Error Report(EventType type, std::uint32_t id, const std::wstring& text) override;

 private:
  bool registered_ = false;  // once per process: the values are the same every time
};

}  // namespace kdc::win32
