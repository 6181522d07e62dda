#include "engine/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/DriverFiles.h"
#include "engine/DriverPackages.h"
#include "engine/InstalledProducts.h"
#include "engine/LeftoverCheck.h"
#include "engine/ProductData.h"
#include "engine/RegistryCleanup.h"
#include "engine/RemovalPass.h"
#include "engine/RestorePoint.h"
#include "engine/RunBackup.h"
#include "engine/RunSummary.h"
#include "engine/RunGuard.h"
#include "engine/ScannerDevices.h"
#include "engine/ServiceControl.h"
#include "engine/TargetCatalogue.h"
#include "engine/UserProfiles.h"
#include "engine/WindowsFolders.h"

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
  controls.ShowRunStarted();
  auto progress = std::make_unique<RunProgress>(ctx.status);
  progress->Enter(RunStage::Preparing, L"Finding the maker's software...");
  std::wstring unused;
  ctx.run.WindowsIs64Bit = IsWow64Windows(ctx.os.folders, &unused);
  BeginBackup(ctx);  // its line comes first, before anything is changed
  if (!ctx.run.GuardLine.empty()) ctx.status.ShowStatusLine(ctx.run.GuardLine);
  if (ctx.run.Backup.result == BackupResult::Failed) return EndWithoutChanges(ctx, window, *progress);

  if (ctx.run.Preview) ctx.status.ShowStatusLine(L"Preview: nothing will be changed.");
  ReportPendingRestart(ctx);  // before this run schedules anything of its own
  RestartImageServiceLeftStopped(ctx);
  ctx.status.ShowStatusLine(ctx.run.Preview ? L"Would stop the Tapwise 4.0 service..."
                                            : L"Stopping the Tapwise 4.0 service...");
  ControlService(ctx, ServiceAction::Stop, std::wstring(product::MonitorServiceName));
  TerminateMonitorProcess(ctx.os.processes, &ctx.run);

  ctx.status.ShowStatusLine(L"Enumerating driver instances...");
  auto job = std::make_unique<CleanupJob>();
  job->Window = window;
  job->Products = ListInstalledProducts(ctx);
  progress->PlanUninstalls(static_cast<std::size_t>(
      std::count_if(job->Products.begin(), job->Products.end(), [](const auto& p) { return !p.code.empty(); })));
  progress->Step(1, 2);
  job->InstalledModels = FindModelFolders(ctx);
  ctx.status.ShowStatusLine(L"Getting Installed scanner list...");
  job->Devices = FindInstalledScanners(ctx);
  ctx.status.ShowStatusLine(L"Starting cleanup...");
  ctx.status.SetWindow(window);  // from here on the worker's lines and reports wake the window
  job->Progress = std::move(progress);

  // The job belongs to the worker from here on; if no thread starts it is simply discarded.
  CleanupJob* handed = job.release();
  bool started = startWorker([&ctx, handed] { CleanupWorker(ctx, std::unique_ptr<CleanupJob>(handed)); });
  if (!started) delete handed;
}

const wchar_t* ClosingLine(const RunState& run) {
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

void RemoveDevicesAndProducts(CleanupContext& ctx, CleanupJob& job, const std::wstring& systemFolder) {
  Enter(ctx, RunStage::Devices, L"Removing devices...", L"Checking devices...");
  RemoveScannerDrivers(ctx, job);
  Enter(ctx, RunStage::Uninstalls, L"Uninstalling...", L"Checking products...");
  UninstallProducts(ctx, systemFolder, job);
  Enter(ctx, RunStage::DriverPackages, L"Removing driver packages...", L"Checking driver packages...");
  RemoveDriverPackages(ctx);  // after the uninstallers, which may take their own packages
}

// No file is deleted before the image-acquisition service has stopped.
void StopImageService(CleanupContext& ctx) {
  Enter(ctx, RunStage::ImageServiceStop, L"Stopping the WIA service...", L"Checking the WIA service...");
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
  RemoveOrphanEntries(ctx, job);  // an uninstaller of its own may have gone with the files
}

// Without this message the dialog would wait on "Wait..." for good, so a post refused because the
// window's queue is full is tried again until the window has room. The dialog's thread drains its
// queue; when the dialog ends, the process and this thread end with it. The pause is real time:
// it waits for the window, not for the machine.
void PostRunFinished(IWindow* window) {
  if (!window) return;
  while (!window->Post(WM_RUN_FINISHED)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A backup was asked for and cannot be made: nothing is changed, and the run ends with an error.
void EndWithoutChanges(CleanupContext& ctx, IWindow* window, RunProgress& progress) {
  ++ctx.run.ErrorCount;
  ctx.status.ShowStatusLine(
      L"Nothing was changed: the run keeps a backup of what it removes. Start it with /nobackup to clean up without one.");
  ctx.run.EndedAt = std::chrono::system_clock::now();
  ctx.status.ShowStatusLine(ClosingLine(ctx.run));
  progress.Finish(ClosingLine(ctx.run));
  PostRunFinished(window);
}

}  // namespace

void BuildTargetLists(CleanupContext& ctx, CleanupJob& job) {
  Enter(ctx, RunStage::FileLists, L"Listing files and folders...");

  AppendIfFolder(ctx, job, ShellFolder::LocalAppData, L"Getting AppData file list...", BuildAppDataFileList);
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
  AddProfileTargets(ctx, job);  // after the codes, whose VirtualStore copies it looks for
}

int CleanupWorker(CleanupContext& shared, std::unique_ptr<CleanupJob> job) {
  CleanupContext ctx{shared.os, shared.run, shared.status, job->Progress.get()};
  MakeRestorePoint(ctx);  // before the first change a restore point can hold
  std::wstring systemFolder;
  if (GetSystemFolder(ctx.os.folders, systemFolder)) {
    RemoveDevicesAndProducts(ctx, *job, systemFolder);
    BuildTargetLists(ctx, *job);
    StopImageService(ctx);
    RemoveListedFiles(ctx, *job);
  } else {
    ctx.status.PostStatusLine(L"Could not get \"System32\" directory.\n");
  }

  Enter(ctx, RunStage::Registry, L"Removing registry keys...", L"Checking registry keys...");
  CleanRegistry(ctx, *job);
  CleanProfileHives(ctx, *job);  // the hives Windows has not loaded, loaded one at a time
  Enter(ctx, RunStage::Finishing, L"Starting the WIA service...", L"Checking the WIA service...");
  ctx.status.QueueStatusLine(ctx.run.Preview ? L"Would start the WIA service..." : L"Starting the WIA service...");
  const ServiceOutcome started = ControlService(ctx, ServiceAction::Start, kImageServiceName);
  // Runs again, or there is no such service: nothing for the next start to repair.
  if (!ctx.run.Preview && started.result != ServiceOutcome::Result::Failed) ClearImageServiceMark(ctx);
  EndRestorePoint(ctx);
  FinishBackup(ctx);
  if (!ctx.run.Preview) {
    if (ctx.progress) ctx.progress->Say(L"Checking what is left...");
    CheckWhatIsLeft(ctx, *job);
  }
  ctx.run.EndedAt = std::chrono::system_clock::now();
  for (const auto& line : SummaryLines(ctx.run)) ctx.status.QueueStatusLine(line);
  ctx.status.QueueStatusLine(ClosingLine(ctx.run));
  if (ctx.progress) ctx.progress->Finish(ClosingLine(ctx.run));
  PostRunFinished(job->Window);
  return 0;  // the job is released here, by the worker alone
}

}  // namespace kdc
