#pragma once
// A whole run without a window, for administrators' deployment tools: the run goes on the calling
// thread and every status line reaches the sink as soon as it is written.
// Tests: native/CrashRun.cpp, native/RestoreTest.cpp, native/RunEventsTest.cpp,
//  native/BackupJournalTest.cpp.
#include <functional>
#include <string>

#include "engine/run/Context.h"

namespace kdc {

// newText is the status text added since the last call ("\r\n"-ended lines). Returns false only
// when the run did not reach its end.
bool RunWithoutWindow(CleanupContext& ctx, const std::function<void(const std::wstring& newText)>& sink);

// A restore (RunRestore) instead of a cleanup, on the calling thread, its lines to the sink as they come.
void RestoreWithoutWindow(CleanupContext& ctx, const std::wstring& backupFolder,
                          const std::function<void(const std::wstring& newText)>& sink);

}  // namespace kdc
