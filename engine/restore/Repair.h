#pragma once
// The repair at the start of a run or a restore of what a dead run left, as its marks say
// (engine/backup/RepairMarks.h).
// Tests: native/SafeModeTest.cpp, native/InterruptedRunTest.cpp.
#include "engine/run/Context.h"

namespace kdc {

// At the start of a run or a restore, before anything else changes: unloads the cleaner's hives
// left loaded, puts the restore-point frequency back, removes Windows Installer's Safe Mode
// registration and starts the image-acquisition service again (outside Safe Mode), one line each. A
// repair that fails keeps its mark for the next start and counts an error; a mark naming anything
// else is ignored with a line. A preview says what it would repair and changes nothing.
// onWindowThread: the lines are shown at once (the Proceed handler), else posted.
void RepairInterruptedRun(CleanupContext& ctx, bool onWindowThread);

}  // namespace kdc
