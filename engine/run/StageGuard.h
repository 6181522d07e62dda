#pragma once
// Every stage of a run runs in a guard: no exception (out of memory included) leaves the run, so
// the steps that put the PC back (the image-acquisition service started, hives unloaded, the
// restore point ended, the backup finished, the closing line) always run.
// Tests: native/StageGuardTest.cpp.
#include <functional>
#include <string>

#include "engine/run/Context.h"

namespace kdc {

// A stage of the run's work: skipped when the run is to stop (asked, shutdown, the /timeout budget
// spent, an earlier stage failed). An exception that leaves it is said in a line ("<doing> failed:
// an unexpected error (<what>)."), counted as an error and stops the run: whatever failed once, such
// as memory, would most likely fail again. undone names the stage in the stop line ("registry keys");
// none for a step whose skipping leaves nothing of its own undone.
// Returns whether the stage ran to its end.
bool RunWorkStage(CleanupContext& ctx, const wchar_t* doing, const wchar_t* undone, const std::function<void()>& body);

// An end step: it runs whatever happened before it; an exception that leaves it is said and
// counted as above, and the next end step runs all the same.
void RunEndStep(CleanupContext& ctx, const wchar_t* doing, const std::function<void()>& body);

// Once the run's work is over: when a stop cut it short, the line that says why and what was not
// done ("Stopped after 60 minutes: not done: the rest of files and folders, registry keys."), and
// the stop kept in the run's state for the closing line, the exit code and the report.
void SayWhyStopped(CleanupContext& ctx);

}  // namespace kdc
