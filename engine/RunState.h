#pragma once
// The process-wide state of one program's run: one object per program, passed to what needs it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kdc {

struct RunState {
  bool RunStarted = false;
  std::int32_t DoneCount = 0;
  std::int32_t ErrorCount = 0;
  bool WindowsIs64Bit = false;
  // A preview run goes through a what-if platform and words its lines as what would happen.
  bool Preview = false;
  // Windows must restart to finish the run: an uninstall or a device removal said so, or files in
  // use were left to be deleted then.
  bool RestartRequired = false;
  // What this run left to be deleted at the restart, upper-cased.
  std::set<std::wstring> ScheduledAtRestart;
  // Whether Advapi32 exports RegDeleteKeyExW: asked at the first key deletion, then remembered.
  std::optional<bool> RegDeleteKeyExExported;
};

}  // namespace kdc
