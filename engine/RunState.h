#pragma once
// The process-wide state of one program's run: one object per program, passed to what needs it.
#include <cstdint>
#include <optional>

namespace kdc {

struct RunState {
  bool RunStarted = false;
  std::int32_t DoneCount = 0;
  std::int32_t ErrorCount = 0;
  bool WindowsIs64Bit = false;
  // A preview run goes through a what-if platform and words its lines as what would happen.
  bool Preview = false;
  // An uninstall reported that Windows must restart to finish it.
  bool RestartRequired = false;
  // Whether Advapi32 exports RegDeleteKeyExW: asked at the first key deletion, then remembered.
  std::optional<bool> RegDeleteKeyExExported;
};

}  // namespace kdc
