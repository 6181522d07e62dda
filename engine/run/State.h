#pragma once
// The process-wide state of one program's run: one object per program, passed to what needs it.
// Its parts, one kind each: what the run was asked (RunSettings), its counts (RunCounters), what it
// learned of the machine on the way (RunFindings), its records (RunRecords, engine/run/Records.h),
// and what lives while it runs (RunLive). Every field keeps its name on RunState itself.
// Tests: every engine test: tests/native/RunFixture.h runs them on the simulated machine.
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/run/Records.h"
#include "engine/run/Stop.h"

namespace kdc {

class RunBackup;
class KeptLog;

// What the run was asked and what it runs on; set before the work begins.
struct RunSettings {
  bool WindowsIs64Bit = false;
  std::wstring Machine;  // the machine Windows runs on, for the report ("x64", "ARM64", "x86")
  // A preview run goes through a what-if platform and words its lines as what would happen.
  bool Preview = false;
  // /norestorepoint: the administrator takes care of undo another way.
  bool SkipRestorePoint = false;
  BackupChoice BackupAsked = BackupChoice::Make;
  // The report asked for on the command line, named in the run's events.
  std::wstring ReportPath;
  // Test-only: called with a stage's words as each guarded stage and end step begins, so a test can
  // make any of them throw.
  std::function<void(const std::wstring& doing)> BeforeStage;
};

// The run's counts, which its closing line and exit code are made of.
struct RunCounters {
  bool RunStarted = false;
  std::int32_t DoneCount = 0;
  std::int32_t ErrorCount = 0;
  // Windows must restart to finish the run: an uninstall or a device removal said so, or files in
  // use were left to be deleted then.
  bool RestartRequired = false;
  // Products not uninstalled because Windows Installer stayed busy with another installation (each
  // also counted in ErrorCount): the run is worth trying again later.
  std::int32_t InstallerBusyCount = 0;
  // How many entries the run's file list held (a number pattern counts once): what the cost of the
  // removal pass is measured against.
  std::size_t FileListEntries = 0;
};

// What the run learned of the machine on the way, so that it asks once and answers alike.
struct RunFindings {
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
  // Targets spared because they belong to Windows, upper-cased.
  std::set<std::wstring> SparedForWindows;
};

// What lives only while the run does.
struct RunLive {
  // The backup being made, while the run keeps one: every deletion goes through it.
  std::shared_ptr<RunBackup> Keeper;
  // The log the run keeps of itself (none for a stage tried alone).
  std::shared_ptr<KeptLog> Log;
  // A request to stop after the current step, and the /timeout budget.
  RunStop Stop;
};

struct RunState : RunSettings, RunCounters, RunFindings, RunRecords, RunLive {
  // A preview changes nothing: what it would do is recorded as such, whatever the real run's
  // outcome would be called; only a foreseen failure stays a failure.
  void Record(ActionKind kind, std::wstring operation, std::wstring target, ActionResult result,
              std::optional<std::uint32_t> error = std::nullopt, std::wstring log = {}) {
    if (Preview && result != ActionResult::Failed) result = ActionResult::WouldDo;
    Actions.push_back({kind, std::move(operation), std::move(target), result, error, std::move(log)});
  }
};

}  // namespace kdc
