#pragma once
// A platform that passes every call on to another and measures what a run costs: how many
// file-system calls it makes, and how much of its time goes to waiting for the programs it starts
// (uninstallers, tools) and to the pauses it asks for. What is left is the run's own time. Used by
// the run-cost check and benchmark on the real Windows layer; on the simulated machine its clock
// is virtual, so only the counts mean anything there.
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/Platform.h"

namespace kdc {

struct RunCost {
  // Every IFileSystem call, and every call on an entry one of them opened.
  std::uint64_t fileCalls = 0;
  std::uint64_t listings = 0;                        // ListEntries alone
  std::chrono::steady_clock::duration inChildren{};  // waiting for started programs
  std::chrono::steady_clock::duration inPauses{};    // IClock::Sleep, and waits on another program's mutex
  std::uint64_t pauses = 0;
  // Part of the run's own time: making what was written durable (IOpenEntry::Flush).
  std::uint64_t flushes = 0;
  std::chrono::steady_clock::duration inFlushes{};
};

class MeasuredPlatform {
 public:
  explicit MeasuredPlatform(Platform inner);
  ~MeasuredPlatform();
  Platform platform();
  const RunCost& cost() const { return cost_; }

 private:
  class Files;
  class Processes;
  class Clock;
  Platform inner_;
  RunCost cost_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<Clock> clock_;
};

}  // namespace kdc
