#pragma once
// What keeps runs from meeting or leaving the machine half-done: one run at a time, and a restart
// Windows was already waiting for. (What a dead run leaves is repaired by engine/restore/Repair.)
// Tests: native/RunGuardTest.cpp.
#include <memory>
#include <string>
#include <vector>

#include "engine/run/Context.h"

namespace kdc {

inline constexpr wchar_t kAnotherRunGoing[] =
    L"Another Kestrovan Driver File Cleaner is already running. Wait until it has finished; nothing was changed.";

// The one-run guard: claimed, with what holds it; else nothing is held. `line` is why it was not
// claimed, or, when it was, what the run says at its start (empty: nothing to say).
struct RunClaim {
  bool claimed = false;
  std::wstring line;
};

// Takes the cleaner's one-run guard, a mutex only administrators can make or open, and the global
// name earlier versions take. A run or an earlier version going is refused; the old name held by
// anyone else is said and stops nothing (where the system has no private namespaces, it stops the
// run, said plainly: nothing else would keep two runs apart). Held for the program's life.
RunClaim ClaimTheOneRun(IProcesses& processes, std::unique_ptr<IHeldObject>& lock);

// Why Windows is waiting for a restart already (pending file renames, component servicing, Windows
// Update); empty when it is not. Read before the run changes anything.
std::vector<std::wstring> PendingRestartReasons(CleanupContext& ctx);
// Says so in one line and keeps the reasons for the report.
void ReportPendingRestart(CleanupContext& ctx);

}  // namespace kdc
