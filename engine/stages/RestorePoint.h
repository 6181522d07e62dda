#pragma once
// A restore point around the run's changes, made only when Windows confirms it.
// Tests: native/RestorePointTest.cpp, win32/win_system_restore_test.cpp.
#include "engine/run/Context.h"

namespace kdc {

// Before the run's first change: "Created restore point <number>." once the point is known to
// exist and to be new, else "No restore point: <why>.". The creation frequency is set to 0 for the
// call, so Windows does not silently skip a point within a day of the last, and put back after.
void MakeRestorePoint(CleanupContext& ctx);

// At the end of the run: the point is ended, or cancelled (and so removed) when the run changed
// nothing it could put back.
void EndRestorePoint(CleanupContext& ctx);

}  // namespace kdc
