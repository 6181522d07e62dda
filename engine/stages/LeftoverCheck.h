#pragma once
// After a real run: looks again, with the finders the run used, for everything it targets, and
// says what is still there.
// Tests: native/LeftoverReportTest.cpp, native/MakerDetectionTest.cpp.
#include <string>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// Queues "Checking what is left...", then one line per item still there ("Left behind: <kind>
// <target>", or "Left for the restart: ..." for what this run handed to the restart), or "Nothing of
// the maker's is left."; fills the run's LeftBehind and LeftForRestart.
void CheckWhatIsLeft(CleanupContext& ctx, const CleanupJob& job);

// Every entry of the file list that exists now, number patterns expanded as the removal pass
// expands them; each path once, and none the run kept as Windows' own.
void FindFilesLeft(CleanupContext& ctx, const FileList& fileList, std::vector<FoundItem>& found);

// "file", "folder", "registry key", ...: as lines and the report name a kind.
const wchar_t* KindName(ActionKind kind);

}  // namespace kdc
