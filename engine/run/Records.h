#pragma once
// What a run records for its report and its closing lines: each action and its outcome, what the
// check after the run found, the restore point and the backup.
// Tests: every engine test: tests/native/RunFixture.h runs them on the simulated machine.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/Stop.h"

namespace kdc {

// What one action of the run worked on.
enum class ActionKind { Service, Process, Product, Device, DriverPackage, File, Folder, RegistryKey };
enum class ActionResult { Done, Failed, ScheduledAtRestart, WouldDo };

// One action as the engine took it, for the run's report. The target is what the status line
// names; a registry key is always named by its full path.
struct ActionRecord {
  ActionKind kind = ActionKind::File;
  std::wstring operation;  // "stop", "start", "end", "uninstall", "remove", "delete"
  std::wstring target;
  ActionResult result = ActionResult::Done;
  std::optional<std::uint32_t> error;  // the Windows error (an uninstaller's exit code) when there is one
  std::wstring log = {};               // the uninstaller's own log, when it wrote one
};

// Something of the maker's that the check after the run found still there.
struct FoundItem {
  ActionKind kind = ActionKind::File;
  std::wstring target;
};

// The restore point made before the run's first change, or why there is none.
enum class RestorePointResult { NotAsked, Created, Cancelled, Skipped, Failed, WouldCreate };
struct RestorePointRecord {
  RestorePointResult result = RestorePointResult::NotAsked;
  std::wstring reason;  // why there is none, or why it was cancelled
  std::int64_t sequenceNumber = 0;
  bool open = false;              // Windows began it: the run ends it
  bool confirmed = false;         // it exists and was not there before: only then may it be cancelled
  std::size_t actionsBefore = 0;  // the run's actions when it was begun
};

// The backup of what the run removes, or why there is none.
enum class BackupResult { NotAsked, Made, Incomplete, Skipped, Failed };
struct BackupRecord {
  BackupResult result = BackupResult::NotAsked;
  std::wstring folder;  // the run's backup folder, once made
  std::wstring reason;  // why there is none, or why it is incomplete or failed
};
// Whether a run keeps a backup: the product's default, /nobackup (said in a line and the report),
// or not asked at all (a stage tried on its own).
enum class BackupChoice { Make, Skip, NotAsked };

struct RunRecords {
  // Every action in the order it was taken, and what the check after a real run found.
  std::vector<ActionRecord> Actions;
  std::vector<FoundItem> LeftBehind;
  std::vector<FoundItem> LeftForRestart;
  // Products of the maker that have an uninstaller of their own, which the run does not run.
  std::vector<FoundItem> StillInstalled;
  // Why Windows was already waiting for a restart when the run began (pending file renames, ...).
  std::vector<std::wstring> RestartPendingBefore;
  // What the one-run guard found that the run says at its start (the old name held by a user).
  std::wstring GuardLine;
  std::chrono::system_clock::time_point StartedAt, EndedAt;
  RestorePointRecord RestorePoint;
  BackupRecord Backup;
  // The run's log file once made, or why there is none.
  std::wstring LogFile, LogWhy;
  // Why the run's work was cut short (None: it was not), and what it left undone, in words.
  StopReason StoppedFor = StopReason::None;
  std::wstring LeftUndone;
};

}  // namespace kdc
