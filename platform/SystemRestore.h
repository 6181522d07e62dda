#pragma once
// System Restore seam: a restore point around the run's changes, the points that exist, and the
// setting that lets Windows make one at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Win32Values.h"

namespace kdc {

// STATEMGRSTATUS as SRSetRestorePointW fills it.
struct RestorePointStatus {
  Win32Error status = kErrorSuccess;  // nStatus: anything but success is a failure
  std::int64_t sequenceNumber = 0;
};

class ISystemRestore {
 public:
  virtual ~ISystemRestore() = default;
  // SRSetRestorePointW of the system folder's srclient.dll with BEGIN_SYSTEM_CHANGE and
  // APPLICATION_UNINSTALL. False when the call answers FALSE, or when the library or the function
  // is missing (status kErrorProcNotFound). Windows may answer TRUE and make no point: within the
  // creation frequency of the last one it silently makes none.
  virtual bool BeginSystemChange(const std::wstring& description, RestorePointStatus& out) = 0;
  // SRSetRestorePointW with END_SYSTEM_CHANGE, or with CANCELLED_OPERATION, which removes the point.
  virtual bool EndSystemChange(std::int64_t sequenceNumber, bool cancel) = 0;
  // The sequence numbers of the restore points that exist now.
  virtual Win32Error ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) = 0;
  // SystemRestorePointCreationFrequency (minutes, REG_DWORD) of the machine's SystemRestore key:
  // nullopt when the value is absent (Windows then allows one point in 24 hours).
  virtual Win32Error QueryCreationFrequency(std::optional<std::uint32_t>& minutes) = 0;
  // Writes the value, or deletes it for nullopt (an absent value is no error).
  virtual Win32Error SetCreationFrequency(std::optional<std::uint32_t> minutes) = 0;
};

}  // namespace kdc
