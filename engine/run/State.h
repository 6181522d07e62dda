#pragma once
// The process-wide state of one program's run: one object per program, passed to what needs it.
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

class RunBackup;
class KeptLog;

struct RunState {
  bool RunStarted = false;
  std::int32_t DoneCount = 0;
  std::int32_t ErrorCount = 0;
  bool WindowsIs64Bit = false;
  std::wstring Machine;  // the machine Windows runs on, for the report ("x64", "ARM64", "x86")
  // A preview run goes through a what-if platform and words its lines as what would happen.
  bool Preview = false;
  // Windows must restart to finish the run: an uninstall or a device removal said so, or files in
  // use were left to be deleted then.
  bool RestartRequired = false;
  // Products not uninstalled because Windows Installer stayed busy with another installation (each
  // also counted in ErrorCount): the run is worth trying again later.
  std::int32_t InstallerBusyCount = 0;
  // How many entries the run's file list held (a number pattern counts once): what the cost of the
  // removal pass is measured against.
  std::size_t FileListEntries = 0;
  // What this run left to be deleted at the restart, upper-cased.
  std::set<std::wstring> ScheduledAtRestart;
  // What this run found of folders: whether only administrators can change each (upper-cased),
  // the user folders it said so of, and the account it runs as (SID text, empty when unknown).
  std::map<std::wstring, bool> AdministratorsFolders;
  std::set<std::wstring> UserFoldersSaid;
  std::optional<std::wstring> RunAccountSid;
  // Users' folders as Windows names them (a profile's AppData, from ProfileList and the user's hive)
  // and where each really is: a moved or redirected one legitimately lies elsewhere, so links are
  // only checked below it. Everything in them is a user's.
  std::map<std::wstring, std::wstring> UserRoots;
  // Whose each user's place is, for the report: a profile's folders and its hives' keys below
  // HKEY_USERS (as the targets of actions begin) -> the account.
  std::map<std::wstring, std::wstring> ProfilePlaces;
  // Targets kept because they belong to Windows, upper-cased.
  std::set<std::wstring> KeptForWindows;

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
  // /norestorepoint: the administrator takes care of undo another way.
  bool SkipRestorePoint = false;
  RestorePointRecord RestorePoint;
  BackupChoice BackupAsked = BackupChoice::Make;
  BackupRecord Backup;
  // The backup being made, while the run keeps one: every deletion goes through it.
  std::shared_ptr<RunBackup> Keeper;
  // The log the run keeps of itself (none for a stage tried alone), its file once made, or why there
  // is none.
  std::shared_ptr<KeptLog> Log;
  std::wstring LogFile, LogWhy;
  // The report asked for on the command line, named in the run's events.
  std::wstring ReportPath;
  // A request to stop after the current step, and the /timeout budget.
  RunStop Stop;
  // Why the run's work was cut short (None: it was not), and what it left undone, in words.
  StopReason StoppedFor = StopReason::None;
  std::wstring LeftUndone;
  // Test-only: called with a stage's words as each guarded stage and end step begins, so a test can
  // make any of them throw.
  std::function<void(const std::wstring& doing)> BeforeStage;

  // A preview changes nothing: what it would do is recorded as such, whatever the real run's
  // outcome would be called; only a foreseen failure stays a failure.
  void Record(ActionKind kind, std::wstring operation, std::wstring target, ActionResult result,
              std::optional<std::uint32_t> error = std::nullopt, std::wstring log = {}) {
    if (Preview && result != ActionResult::Failed) result = ActionResult::WouldDo;
    Actions.push_back({kind, std::move(operation), std::move(target), result, error, std::move(log)});
  }
};

}  // namespace kdc
