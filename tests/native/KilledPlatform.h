#pragma once
// A platform that passes every call on to another and counts the calls, and stands for the
// process being killed at one of them: from that call on, every call (on the interfaces and on
// every key, entry, service, process, token or device set they handed out) fails and reaches
// nothing, so the machine stays as the process left it at that line. What the program does
// afterwards, its destructors included, never reaches the machine; the handles it held are closed
// only by EndProcess, as Windows closes a killed process's handles. The run may therefore go on to
// its end against a killed platform. Instead of a kill, one call may throw std::bad_alloc.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/Platform.h"

namespace kdc::test {

// What every call after the kill answers: ERROR_PROCESS_ABORTED.
inline constexpr Win32Error kErrorProcessKilled = 1067;
inline constexpr std::uint64_t kNoCall = std::numeric_limits<std::uint64_t>::max();

// The count, the kill and what the killed process still holds, shared by every wrapper.
class CallGate {
 public:
  // Counts one call; true when it may reach the machine. Throws at throwAt.
  bool Pass(const char* what);
  // Whether the kill has happened: calls from it on are refused and nothing is closed any more.
  bool Killed() const { return calls > killAt; }
  // A handle the program lets go of: closed now, or, once killed, kept until EndProcess.
  template <class T>
  void Release(std::unique_ptr<T>& inner) {
    if (Killed() && inner) heldAtKill.push_back(std::shared_ptr<void>(std::move(inner)));
    inner.reset();
  }

  std::uint64_t killAt = kNoCall;   // the first call that no longer reaches the machine
  std::uint64_t throwAt = kNoCall;  // the call that throws std::bad_alloc instead
  std::uint64_t calls = 0;          // counted calls made, refused ones included
  // Told each counted call's index and name before it is passed on, refused or thrown at.
  std::function<void(std::uint64_t index, const char* what)> onCall;
  std::vector<std::shared_ptr<void>> heldAtKill;
};

class KilledPlatform {
 public:
  explicit KilledPlatform(Platform inner, std::uint64_t killAt = kNoCall);
  ~KilledPlatform();
  KilledPlatform(const KilledPlatform&) = delete;
  KilledPlatform& operator=(const KilledPlatform&) = delete;

  // The clock is passed on and not counted (reading it or pausing changes nothing on the machine);
  // once killed it runs on by itself, so the rest of the run still sees time pass.
  Platform platform();
  CallGate& gate() { return gate_; }
  std::uint64_t calls() const { return gate_.calls; }
  bool killed() const { return gate_.Killed(); }
  // The process is gone: Windows closes every handle it still held.
  void EndProcess() { gate_.heldAtKill.clear(); }

 private:
  class Registry;
  class Files;
  class Processes;
  class Services;
  class Devices;
  class Folders;
  class Clock;
  class DriverStore;
  class SystemRestore;
  class Events;
  Platform inner_;
  CallGate gate_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<Folders> folders_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<DriverStore> driverStore_;
  std::unique_ptr<SystemRestore> systemRestore_;
  std::unique_ptr<Events> events_;
};

}  // namespace kdc::test
