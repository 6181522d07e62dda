#pragma once
// What keeps runs from meeting or leaving the machine half-done: one run at a time, and a restart
// Windows was already waiting for. (What a dead run leaves is repaired by InterruptedRun.)
#include <memory>
#include <string>
#include <vector>

#include "engine/CleanupContext.h"

namespace kdc {

inline constexpr wchar_t kAnotherRunGoing[] =
    L"Another Kestrovan Driver File Cleaner is already running. Wait until it has finished; nothing was changed.";

// Takes the machine-wide mutex of the cleaner; false, with nothing held, when another program of
// the cleaner holds it. Held for the program's life (the lock is never released before it ends).
bool ClaimTheOneRun(IProcesses& processes, std::unique_ptr<IHeldObject>& lock);

// Why Windows is waiting for a restart already (pending file renames, component servicing, Windows
// Update); empty when it is not. Read before the run changes anything.
std::vector<std::wstring> PendingRestartReasons(CleanupContext& ctx);
// Says so in one line and keeps the reasons for the report.
void ReportPendingRestart(CleanupContext& ctx);

}  // namespace kdc
