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
  // Whether Advapi32 exports RegDeleteKeyExW: asked at the first key deletion, then remembered.
  std::optional<bool> RegDeleteKeyExExported;
};

}  // namespace kdc
