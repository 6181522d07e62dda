#pragma once
#include "platform/SystemRestore.h"

namespace kdc::win32 {

// srclient.dll is loaded from the system folder only, when the run first asks for a point: it is
// no KnownDLL, so an import would be looked for beside the program first. The points that exist are
// read from WMI's SystemRestore class; the creation frequency is a value of the machine's
// SystemRestore key.
class Win32SystemRestore : public ISystemRestore {
 public:
  bool BeginSystemChange(const std::wstring& description, RestorePointStatus& out) override;
  bool EndSystemChange(std::int64_t sequenceNumber, bool cancel) override;
  Win32Error ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) override;
  Win32Error QueryCreationFrequency(std::optional<std::uint32_t>& minutes) override;
  Win32Error SetCreationFrequency(std::optional<std::uint32_t> minutes) override;
};

}  // namespace kdc::win32
