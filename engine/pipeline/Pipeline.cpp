#include "engine/pipeline/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/backup/Backup.h"
#include "engine/backup/RepairMarks.h"
#include "engine/records/Events.h"
#include "engine/records/KeptLog.h"
#include "engine/restore/Repair.h"
#include "engine/run/SingleRun.h"
#include "engine/run/StageGuard.h"
#include "engine/run/Summary.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/DriverPackages.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/LeftoverCheck.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/stages/RemovalPass.h"
#include "engine/stages/RestorePoint.h"
#include "engine/stages/SafeMode.h"
#include "engine/stages/ScannerDevices.h"
#include "engine/stages/ServiceControl.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/ProductData.h"
#include "engine/targets/UserProfiles.h"

namespace kdc {
namespace {

ServiceOutcome ControlService(CleanupContext& ctx, ServiceAction action, const std::wstring& name) {
  const ServiceOutcome outcome = ControlNamedService(ctx.os, action, name);
  if (outcome.result == ServiceOutcome::Result::NoSuchService) return outcome;  // nothing was done
  const bool failed = outcome.result == ServiceOutcome::Result::Failed;
  if (action == ServiceAction::Start && failed && outcome.error == kErrorServiceRequestTimeout)
    ctx.status.QueueStatusLine(L"Stopped waiting for the service " + name + L" to start.");
  ctx.run.Record(ActionKind::Service, action == ServiceAction::Stop ? L"stop" : L"start", name,
                 failed ? ActionResult::Failed : ActionResult::Done,
                 failed ? std::optional<Win32Error>(outcome.error) : std::nullopt);
  return outcome;
}

void EndWithoutChanges(CleanupContext& ctx, IWindow* window, RunProgress& progress);

}  // namespace

bool StartDetachedWorker(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void OnProceed(CleanupContext& ctx, IWindow* window, IRunControls& controls, const WorkerStarter& startWorker) {
  if (ctx.run.RunStarted) {
    controls.EndDialogOk();  // one run per process: a later press closes the dialog
    return;
  }
  ctx.run.RunStarted = true;
  ctx.run.StartedAt = std::chrono::system_clock::now();
  ctx.run.Stop.StartClock(ctx.os.clock);
  controls.ShowRunStarted();
  auto progress = std::make_unique<RunProgress>(ctx.status);
  auto job = std::make_unique<CleanupJob>();
  job->Window = window;
  progress->Enter(RunStage::Preparing, L"Finding the maker's software...");

  // Each step in its guard: a step that fails, or a stop asked for meanwhile, skips the rest, and
  // the worker still starts, for the end steps.
  RunWorkStage(ctx, L"Starting the backup", nullptr, [&] {
    std::wstring unused;
    ctx.run.WindowsIs64Bit = IsWow64Windows(ctx.os.folders, &unused);
    ctx.run.Machine = MachineName(ctx.os.folders.Machine().native);
    BeginBackup(ctx);  // its line comes before anything is changed
  });
  // After the backup, which may take the cleaner's folder back from a user; the lines so far go in.
  // Kept whatever happened before, as an end step is run: a run stopped at once has a log too.
  RunEndStep(ctx, L"Starting the log", [&] {
    BeginKeptLog(ctx);
    ReportRunStart(ctx, RunKind::Cleanup);
  });
  if (!ctx.run.GuardLine.empty()) ctx.status.ShowStatusLine(ctx.run.GuardLine);
  if (ctx.run.Backup.result == BackupResult::Failed) return EndWithoutChanges(ctx, window, *progress);
  RunWorkStage(ctx, L"Looking for an earlier run", nullptr, [&] {
    if (ctx.run.Preview) ctx.status.ShowStatusLine(L"Preview: nothing will be changed.");
    SaySafeMode(ctx);
    ReportPendingRestart(ctx);  // before this run schedules anything of its own
    RepairInterruptedRun(ctx, true);
  });
  RunWorkStage(ctx, L"Stopping the Tapwise 4.0 service", nullptr, [&] {
    ctx.status.ShowStatusLine(ctx.run.Preview ? L"Would stop the Tapwise 4.0 service..."
                                              : L"Stopping the Tapwise 4.0 service...");
    ControlService(ctx, ServiceAction::Stop, std::wstring(product::MonitorServiceName));
    TerminateMonitorProcess(ctx.os.processes, &ctx.run);
  });
  RunWorkStage(ctx, L"Listing the installed products", nullptr, [&] {
    ctx.status.ShowStatusLine(L"Enumerating driver instances...");
    job->Products = ListInstalledProducts(ctx);
    progress->PlanUninstalls(static_cast<std::size_t>(
        std::count_if(job->Products.begin(), job->Products.end(), [](const auto& p) { return !p.code.empty(); })));
    progress->Step(1, 2);
  });
  RunWorkStage(ctx, L"Listing the installed models", nullptr, [&] { job->InstalledModels = FindModelFolders(ctx); });
  RunWorkStage(ctx, L"Listing the scanner devices", nullptr, [&] {
    ctx.status.ShowStatusLine(L"Getting Installed scanner list...");
    job->Devices = FindInstalledScanners(ctx);
  });
  if (!ctx.run.Stop.Requested()) ctx.status.ShowStatusLine(L"Starting cleanup...");
  SayWhereLogIs(ctx);
  ctx.status.SetWindow(window);  // from here on the worker's lines and reports wake the window
  job->Progress = std::move(progress);

  // The job belongs to the worker from here on.
  CleanupJob* handed = job.release();
  bool started = startWorker([&ctx, handed] { CleanupWorker(ctx, std::unique_ptr<CleanupJob>(handed)); });
  if (started) return;
  // Without its thread the run does none of its work, but what the steps above changed is put back
  // and the window learns that the run is over.
  ++ctx.run.ErrorCount;
  ctx.run.Stop.Request(StopReason::Error);
  ctx.status.PostStatusLine(L"The run could not start its worker thread; nothing more is done.");
  CleanupWorker(ctx, std::unique_ptr<CleanupJob>(handed));
}

const wchar_t* ClosingLine(const RunState& run) {
  if (run.StoppedFor != StopReason::None) return L"Driver File Cleaner was stopped before the end of its run.";
  // Actions that were tried and all failed are errors, not an empty machine.
  if (run.DoneCount == 0 && run.ErrorCount == 0) return L"No driver files to clean up.";
  if (run.Preview)
    return run.ErrorCount == 0 ? L"Preview complete: nothing was changed."
                               : L"Preview complete: nothing was changed. Some removals may fail.";
  if (run.ErrorCount == 0) return L"Driver File Cleaner completed successfully.";
  // Word for word, "Cleaner" missing included: users' scripts and the tests match this line, so it
  // must not be "fixed".
  return L"Driver File completed with errors!";
}

namespace {

void AppendIfFolder(CleanupContext& ctx, CleanupJob& job, ShellFolder which, const wchar_t* line,
                    FileList (*producer)(CleanupContext&, const std::wstring&)) {
  std::wstring folder;
  if (!GetShellFolder(ctx.os.folders, which, folder)) return;  // skipped without a line
  ctx.status.PostStatusLine(line);
  job.FileList += producer(ctx, folder);
}

// The stage's words for the progress display: a preview changes nothing, it only looks.
void Enter(CleanupContext& ctx, RunStage stage, const wchar_t* words, const wchar_t* previewWords = nullptr) {
  if (ctx.progress) ctx.progress->Enter(stage, ctx.run.Preview && previewWords ? previewWords : words);
}

// No file is deleted before the image-acquisition service has stopped.
void StopImageService(CleanupContext& ctx) {
  Enter(ctx, RunStage::ImageServiceStop, L"Stopping the WIA service...", L"Checking the WIA service...");
  if (InSafeMode(ctx)) return ctx.status.PostStatusLine(kImageServiceNotRunningLine);
  ctx.status.PostStatusLine(ctx.run.Preview ? L"Would stop the WIA service..." : L"Stopping the WIA service...");
  // Should the run die before the service runs again, the next start of the cleaner sees this.
  if (!ctx.run.Preview) MarkImageServiceStopped(ctx);
  ControlService(ctx, ServiceAction::Stop, kImageServiceName);
}

void RemoveListedFiles(CleanupContext& ctx, CleanupJob& job) {
  std::wstring account;
  if (!ctx.os.processes.UserNameSamCompatible(account)) account.clear();
  ctx.run.FileListEntries = job.FileList.entries.size();
  Enter(ctx, RunStage::Files, L"Removing files and folders...", L"Checking files and folders...");
  std::vector<std::wstring> files;
  for (const auto& entry : job.FileList.entries)
    if (!entry.options.IsFolder && !entry.numberTemplate && !entry.unreachable) files.push_back(entry.path);
  WeighFilesToCopy(ctx, files);
  RemoveTargets(ctx, account, job.FileList);
  // An uninstaller of its own may have gone with the files; a pass cut short cannot tell.
  if (!ctx.run.Stop.Due(ctx.os.clock)) RemoveOrphanEntries(ctx, job);
}

// Without this message the dialog would wait on "Wait..." for good, so a post refused because the
// window's queue is full is tried again until the window has room. The dialog's thread drains its
// queue; when the dialog ends, the process and this thread end with it. The pause is real time:
// it waits for the window, not for the machine.
void PostRunFinished(IWindow* window) {
  if (!window) return;
  while (!window->Post(WM_RUN_FINISHED)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void DoTheWork(CleanupContext& ctx, CleanupJob& job) {
  // Off the window's thread: it reads every driver package's store folder.
  RunWorkStage(ctx, L"Weighing the backup", nullptr, [&] {
    WeighBackup(ctx, [&] {
      std::vector<std::wstring> infs;
      for (const auto& package : FindMakersDriverPackages(ctx, false)) infs.push_back(package.path);
      return infs;
    });
  });
  // Before the first change a restore point can hold.
  RunWorkStage(ctx, L"Creating a restore point", nullptr, [&] { MakeRestorePoint(ctx); });
  std::wstring systemFolder;
  if (GetSystemFolder(ctx.os.folders, systemFolder)) {
    RunWorkStage(ctx, L"Removing the devices", L"devices", [&] {
      Enter(ctx, RunStage::Devices, L"Removing devices...", L"Checking devices...");
      RemoveScannerDrivers(ctx, job);
    });
    RunWorkStage(ctx, L"Uninstalling the products", L"uninstalls", [&] {
      Enter(ctx, RunStage::Uninstalls, L"Uninstalling...", L"Checking products...");
      const InstallerForSafeMode installer(ctx, job);
      UninstallProducts(ctx, systemFolder, job);
    });
    RunWorkStage(ctx, L"Removing the driver packages", L"driver packages", [&] {
      Enter(ctx, RunStage::DriverPackages, L"Removing driver packages...", L"Checking driver packages...");
      RemoveDriverPackages(ctx);  // after the uninstallers, which may take their own packages
    });
    RunWorkStage(ctx, L"Listing the files and registry keys", nullptr, [&] { BuildTargetLists(ctx, job); });
    RunWorkStage(ctx, L"Stopping the WIA service", nullptr, [&] { StopImageService(ctx); });
    RunWorkStage(ctx, L"Removing files and folders", L"files and folders", [&] { RemoveListedFiles(ctx, job); });
  } else if (!ctx.run.Stop.Requested()) {
    ctx.status.PostStatusLine(L"Could not get \"System32\" directory.\n");
  }
  RunWorkStage(ctx, L"Removing registry keys", L"registry keys", [&] {
    Enter(ctx, RunStage::Registry, L"Removing registry keys...", L"Checking registry keys...");
    CleanRegistry(ctx, job);
    CleanProfileHives(ctx, job);  // the hives Windows has not loaded, loaded one at a time
  });
}

// Whatever happened before, each in its own guard: the image-acquisition service runs again, the
// restore point is ended and the backup finished. (The frequency value of the restore point and
// every hive the run loaded were put back by the steps that changed them, however they ended.)
void PutThePcBack(CleanupContext& ctx, CleanupJob& job) {
  RunEndStep(ctx, L"Starting the WIA service", [&] {
    Enter(ctx, RunStage::Finishing, L"Starting the WIA service...", L"Checking the WIA service...");
    if (InSafeMode(ctx)) return ctx.status.QueueStatusLine(kImageServiceStartsWithWindowsLine);
    ctx.status.QueueStatusLine(ctx.run.Preview ? L"Would start the WIA service..." : L"Starting the WIA service...");
    const ServiceOutcome started = ControlService(ctx, ServiceAction::Start, kImageServiceName);
    // Runs again, or there is no such service: nothing for the next start to repair. A PC left
    // without scanning is no success, and its mark stays for the next start.
    if (!ctx.run.Preview && started.result != ServiceOutcome::Result::Failed) ClearImageServiceMark(ctx);
    if (!ctx.run.Preview && started.result == ServiceOutcome::Result::Failed) {
      ctx.status.QueueStatusLine(ImageServiceDidNotStartLine(started.error));
      ++ctx.run.ErrorCount;
    }
  });
  RunEndStep(ctx, L"Ending the restore point", [&] { EndRestorePoint(ctx); });
  RunEndStep(ctx, L"Finishing the backup", [&] { FinishBackup(ctx); });
  // A stopped run did not try everything: what it left undone is said in its stop line.
  if (!ctx.run.Preview && ctx.run.StoppedFor == StopReason::None)
    RunEndStep(ctx, L"Checking what is left", [&] {
      if (ctx.progress) ctx.progress->Say(L"Checking what is left...");
      CheckWhatIsLeft(ctx, job);
    });
}

void EndTheRun(CleanupContext& ctx, CleanupJob& job) {
  ctx.run.EndedAt = std::chrono::system_clock::now();
  std::vector<std::wstring> summary;
  RunEndStep(ctx, L"Summing up the run", [&] {
    summary = SummaryLines(ctx.run);
    for (const auto& line : summary) ctx.status.QueueStatusLine(line);
  });
  RunEndStep(ctx, L"Closing the run", [&] {
    ctx.status.QueueStatusLine(ClosingLine(ctx.run));
    if (ctx.progress) ctx.progress->Finish(ClosingLine(ctx.run));
  });
  RunEndStep(ctx, L"Writing the run's event", [&] { ReportRunEnd(ctx, RunKind::Cleanup, summary, ClosingLine(ctx.run)); });
  ctx.run.Stop.MarkEnded();
  RunEndStep(ctx, L"Telling the window", [&] { PostRunFinished(job.Window); });
}

// A backup was asked for and cannot be made: nothing is changed, and the run ends with an error.
void EndWithoutChanges(CleanupContext& ctx, IWindow* window, RunProgress& progress) {
  ++ctx.run.ErrorCount;
  ctx.status.ShowStatusLine(
      L"Nothing was changed: the run keeps a backup of what it removes. Start it with /nobackup to clean up without one.");
  SayWhereLogIs(ctx);
  ctx.run.EndedAt = std::chrono::system_clock::now();
  ctx.run.Stop.MarkEnded();  // before the last line, with which the log is flushed
  ctx.status.ShowStatusLine(ClosingLine(ctx.run));
  progress.Finish(ClosingLine(ctx.run));
  ReportRunEnd(ctx, RunKind::Cleanup, {}, ClosingLine(ctx.run));
  PostRunFinished(window);
}

}  // namespace

void BuildTargetLists(CleanupContext& ctx, CleanupJob& job) {
  Enter(ctx, RunStage::FileLists, L"Listing files and folders...");

  AppendIfFolder(ctx, job, ShellFolder::LocalAppData, L"Getting AppData file list...", BuildAppDataFileList);
  BuildMachineTargetLists(ctx, job);
  AddProfileTargets(ctx, job);  // after the codes, whose VirtualStore copies it looks for
}

void BuildMachineTargetLists(CleanupContext& ctx, CleanupJob& job) {
  AppendIfFolder(ctx, job, ShellFolder::CommonAppData, L"Getting ProgramData file list...", BuildProgramDataFileList);

  ctx.status.PostStatusLine(L"Getting registry list...");
  job.RegistryList = BuildRegistryList();
  for (const auto& code : job.InstalledModels) {
    job.FileList += BuildDriverFileList(ctx, code);
    job.RegistryList.push_back(code);
  }

  ctx.status.PostStatusLine(L"Getting Driver file list...");
  AddTableCodeTargets(ctx, job);

  ctx.status.PostStatusLine(L"Getting Driver Profile list...");
  for (const auto& product : job.Products) job.FileList += BuildProfileFileList(ctx, product.name);

  ctx.status.PostStatusLine(L"Getting Common file list...");
  job.FileList += BuildCommonFileList(ctx);
  ctx.status.PostStatusLine(L"Getting Tapwise file list...");
  job.FileList += BuildButtonManagerFileList(ctx);
}

int CleanupWorker(CleanupContext& shared, std::unique_ptr<CleanupJob> job) {
  CleanupContext ctx{shared.os, shared.run, shared.status, job->Progress.get()};
  DoTheWork(ctx, *job);
  SayWhyStopped(ctx);
  PutThePcBack(ctx, *job);
  EndTheRun(ctx, *job);
  return 0;  // the job is released here, by the worker alone
}

}  // namespace kdc
