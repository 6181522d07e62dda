#pragma once
// System Restore on the simulated machine, with the rules a caller cannot see: System Protection
// may be off, and within the creation frequency of the last point Windows answers success and
// makes no new point.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemRestore.h"
#include "platform/sim/SimClock.h"

namespace kdc::sim {

class SimSystemRestore : public ISystemRestore {
 public:
  explicit SimSystemRestore(SimClock& clock) : clock_(clock) {}

  struct Point {
    std::int64_t sequenceNumber = 0;
    std::uint32_t madeAt = 0;  // the clock's tick count
    std::wstring description;
    bool open = true;  // begun and not yet ended
  };

  bool BeginSystemChange(const std::wstring& description, RestorePointStatus& out) override;
  bool EndSystemChange(std::int64_t sequenceNumber, bool cancel) override;
  Win32Error ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) override;
  Win32Error QueryCreationFrequency(std::optional<std::uint32_t>& minutes) override;
  Win32Error SetCreationFrequency(std::optional<std::uint32_t> minutes) override;

  // A point made the given number of minutes ago, as an earlier program left it (the clock is
  // moved on first when it has not run that long).
  void AddPointMadeMinutesAgo(std::uint32_t minutes);

  bool available = true;                   // srclient.dll and its function are there (Wine: FALSE, no status)
  bool protectionOn = true;                // System Protection of the system drive
  Win32Error beginStatus = kErrorSuccess;  // a status to fail the next BEGIN with
  Win32Error listError = kErrorSuccess;
  Win32Error setFrequencyError = kErrorSuccess;
  std::optional<std::uint32_t> frequency;  // SystemRestorePointCreationFrequency, minutes
  std::vector<Point> points;
  int beginCalls = 0;
  // Run inside BEGIN, while the frequency is as the caller set it, and inside each listing: a test
  // makes them throw.
  std::function<void()> duringBegin, duringList;
  std::optional<std::uint32_t> frequencyAtBegin;  // the value as the last BEGIN saw it
  bool listsOpenPoints = true;                    // false: a point begun and not yet ended is not listed

 private:
  SimClock& clock_;
  std::int64_t nextSequence_ = 1;
};

}  // namespace kdc::sim
