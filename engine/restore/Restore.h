#pragma once
// /restore:<folder>: what a run removed put back from the backup it kept. The restore runs elevated
// and writes where the manifest says, so the manifest is believed only from a folder no ordinary
// user can change, and only for places the cleaner itself cleans; every place is reached as the
// removal pass reaches it (no link followed), and nothing that is there now is overwritten.
// Tests: native/RestoreTest.cpp, native/UndoHostileTest.cpp, native/HiveRestoreHostileTest.cpp,
//  native/CrashConsistencyTest.cpp.
#include <string>

#include "engine/run/Context.h"

namespace kdc {

// Runs the restore on the calling thread, instead of a cleanup. Before anything changes it holds
// the backup folder, checks it and its manifest, reads the manifest and checks every item's place;
// any failure refuses the whole restore with one line and an error. Then each item is put back, in
// the opposite order of its removal (a folder before its content, a key before its subkeys), with
// one line each, and a closing line. Counts go into ctx.run as a run's do, so RunExitCode answers
// for it. With ctx.run.Preview everything is checked and nothing is changed.
void RunRestore(CleanupContext& ctx, const std::wstring& backupFolder);

}  // namespace kdc
