#include "platform/sim/SimSystemRestore.h"

#include <algorithm>

namespace kdc::sim {
namespace {

constexpr std::uint32_t kDefaultFrequencyMinutes = 24 * 60;

}  // namespace

bool SimSystemRestore::BeginSystemChange(const std::wstring& description, RestorePointStatus& out) {
  ++beginCalls;
  frequencyAtBegin = frequency;
  if (duringBegin) duringBegin();
  out = {};
  if (!available) return false;  // as Wine answers: FALSE, and no status
  if (!protectionOn || beginStatus != kErrorSuccess) {
    out.status = protectionOn ? beginStatus : kErrorServiceDisabled;
    return false;
  }
  const std::uint64_t interval = std::uint64_t{frequency.value_or(kDefaultFrequencyMinutes)} * 60'000;
  if (!points.empty() && clock_.now - points.back().madeAt < interval) {
    out.sequenceNumber = points.back().sequenceNumber;  // success, and no new point
    return true;
  }
  points.push_back({nextSequence_++, clock_.now, description, true});
  out.sequenceNumber = points.back().sequenceNumber;
  return true;
}

bool SimSystemRestore::EndSystemChange(std::int64_t sequenceNumber, bool cancel) {
  auto point = std::find_if(points.begin(), points.end(),
                            [&](const Point& p) { return p.sequenceNumber == sequenceNumber && p.open; });
  if (point == points.end()) return false;
  if (cancel)
    points.erase(point);
  else
    point->open = false;
  return true;
}

Win32Error SimSystemRestore::ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) {
  sequenceNumbers.clear();
  if (duringList) duringList();
  if (listError != kErrorSuccess) return listError;
  for (const auto& point : points)
    if (listsOpenPoints || !point.open) sequenceNumbers.push_back(point.sequenceNumber);
  return kErrorSuccess;
}

Win32Error SimSystemRestore::QueryCreationFrequency(std::optional<std::uint32_t>& minutes) {
  minutes = frequency;
  return kErrorSuccess;
}

Win32Error SimSystemRestore::SetCreationFrequency(std::optional<std::uint32_t> minutes) {
  if (setFrequencyError != kErrorSuccess) return setFrequencyError;
  frequency = minutes;
  return kErrorSuccess;
}

void SimSystemRestore::AddPointMadeMinutesAgo(std::uint32_t minutes) {
  const std::uint32_t ago = minutes * 60'000;
  if (clock_.now < ago) clock_.now += ago;  // the machine has been up at least that long
  points.push_back({nextSequence_++, clock_.now - ago, L"earlier", false});
}

}  // namespace kdc::sim
