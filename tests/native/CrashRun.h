#pragma once
// A run of the sample PC ended as a killed process ends (or hit by an exception) at one platform
// call, the next start of the program restoring that run's backup, and what the machine then looks
// like against the machine before the run.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KilledPlatform.h"
#include "MachineCompare.h"
#include "engine/run/Context.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {

// The sample PC with what a crash could lose made visible: every file its own bytes and times, some
// with attributes and descriptors of their own; every maker key values of several types; a user who
// is signed out, whose hive files the run loads; a restore-point frequency of its own.
struct CrashMachine {
  CrashMachine();
  CrashMachine(const CrashMachine&) = delete;
  CrashMachine& operator=(const CrashMachine&) = delete;
  MachineState Read() { return ReadMachine(machine, hiveFiles); }

  sim::SampleMachine sample;
  sim::SimMachine& machine = sample.machine;
  std::vector<std::wstring> hiveFiles;
  std::optional<std::uint32_t> frequency = 720;  // SystemRestorePointCreationFrequency, minutes
};

// One counted call of the sample run: its name and the stage the run had entered.
struct TracedCall {
  const char* name;
  std::wstring stage;
};
// Every platform call of a whole run of the sample PC, in order.
std::vector<TracedCall> TraceSampleRun();

// The run's stages as its progress names them (the words each stage's progress begins with).
std::wstring StageOf(const std::wstring& progressWords);

// One run of the sample PC through a KilledPlatform, then the program started again.
struct CrashRun {
  CrashRun(std::uint64_t killAt, std::uint64_t throwAt = kNoCall);

  // The run as /quiet makes it, to its end (against the killed platform from the kill on).
  void Run();
  // The killed process's handles closed, then the next start: /restore of the backup the run left,
  // as /quiet /restore makes it, on the machine itself. Without a backup folder, the restore is
  // asked for one that is not there.
  void RestartAndRestore();
  // The machine against how it was before the run, leaving out only what no backup holds: the
  // cleaner's own backup folders, what the products' uninstallers removed, the driver store's own
  // names for a package added again, and files left for Windows to delete at its restart.
  std::vector<std::wstring> Differences();
  // What a repair must have put back: the image-acquisition service runs, no user's hive is left
  // loaded, the restore-point frequency is as it was. Each that is not, in words.
  std::vector<std::wstring> StateLeftBehind();

  CrashMachine m;
  KilledPlatform killed;
  RunState run;
  std::wstring runText;
  bool finished = false;        // the run reached its end
  std::string exceptionLeft;    // what escaped the run, if anything did
  std::wstring callAtKill;      // the name of the call the run was killed or hit at
  std::function<void()> atKill;  // run at that call, before it is refused or throws
  std::wstring backupFolder;    // the backup the next start restores
  RunState restore;
  std::wstring restoreText;
};

// What the next start found after a run killed at one call.
struct CrashFinding {
  std::wstring callName;
  std::vector<std::wstring> differences;  // CrashRun::Differences after the restore
  std::vector<std::wstring> leftBehind;   // CrashRun::StateLeftBehind after the restore
  std::wstring restoreText;
  bool Holds() const { return differences.empty() && leftBehind.empty(); }
};

// The sample run killed at each of these calls, the program started again and the backup restored.
// The machine is built and the run made once: at each of these calls the test process forks, the
// child is the run killed there and reports what it found, and the parent's run goes on untouched,
// so each case costs only what follows its kill.
std::map<std::uint64_t, CrashFinding> KillAtEach(const std::set<std::uint64_t>& calls);

}  // namespace kdc::test
