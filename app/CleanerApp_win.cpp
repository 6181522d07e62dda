#include "app/CleanerApp_win.h"

#include <commctrl.h>

#include "app/Elevation_win.h"
#include "app/QuietRun_win.h"
#include "engine/records/KeptLog.h"
#include "engine/run/Context.h"
#include "engine/run/SingleRun.h"
#include "engine/safety/WindowsFolders.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Win32Machine.h"
#include "platform/win32/Win32Processes.h"
#include "ui/CleanerDialog_win.h"
#if !defined(_WIN64)
#include "app/HandOff_win.h"
#endif

namespace kdc::win32 {
namespace {

#if !defined(_WIN64)
// Windows 10 on ARM64 starts x86 programs but no x64 ones, and the cleanup needs the 64-bit program.
constexpr wchar_t kNoX64OnThisArm64[] =
    L"This PC runs Windows on ARM64 without x64 emulation (Windows 10): the cleaner's 64-bit program cannot run "
    L"here, and the 32-bit one cannot clean a 64-bit Windows. Nothing was changed. Windows 11 on ARM64 runs it.";
#endif

// Everything a run uses, the dialog included (the run posts to it through its window object). A
// worker still running when the dialog ends keeps using it until the process ends, so it is made
// once and never destroyed.
struct ProgramState {
  ProgramState(HINSTANCE instance, const RunOptions& options)
      : restore(!options.Restore.empty()), run(RunFor(options)), dialog(instance, ctx) {
    run.Log = std::make_shared<KeptLog>(machine.platform(), options.LogFileFormat, ::GetCurrentThreadId());
  }
  static RunState RunFor(const RunOptions& options) {
    RunState state;
    state.Preview = options.Preview;
    state.SkipRestorePoint = options.NoRestorePoint;
    state.BackupAsked = options.NoBackup ? BackupChoice::Skip : BackupChoice::Make;
    state.Stop.SetBudgetMinutes(options.TimeoutMinutes);
    return state;
  }
  bool restore;
  RunState run;
  Win32Machine machine;
  PreviewPlatform whatIf{machine.platform()};  // a preview only looks; see PreviewPlatform
  // A restore's preview makes none of its changing calls, which the what-if layer does not carry.
  Platform os = run.Preview && !restore ? whatIf.platform() : machine.platform();
  StatusChannel status;
  CleanupContext ctx{os, run, status};
  CQVRFileCleanerDlg dialog;
};

}  // namespace

void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  // Looked up rather than imported: Windows 7 without its 2011 loader update lacks it.
  auto setDefault =
      ProcAddress<SetDefaultDllDirectoriesFn>(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::SetDllDirectoryW(L"");
}

bool CQVRFileCleanerApp::InitInstance() {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  if (auto refused = RefuseWithoutElevation(options_)) {
    exitCode_ = *refused;
    return false;
  }

#if !defined(_WIN64)
  Win32Folders folders;
  switch (ChooseProgram(folders)) {
    case ProgramChoice::X64Program:
      exitCode_ = HandOffToX64Program(nullptr, options_);
      return false;
    case ProgramChoice::X64CannotRun:
      exitCode_ = RefuseToRun(options_, kNoX64OnThisArm64);
      return false;
    case ProgramChoice::ThisProgram:
      break;
  }
#endif

  // A detection only reads: it takes no one-run guard, so the hourly detection never holds up a
  // cleanup, and one that meets a run going reports what is still there at that moment.
  if (options_.Detect) {
    exitCode_ = DetectQuietly();
    return false;
  }

  // One run at a time on the machine: held until this program ends.
  static std::unique_ptr<IHeldObject> oneRun;
  Win32Processes processes;
  const RunClaim claim = ClaimTheOneRun(processes, oneRun);
  if (!claim.claimed) {
    exitCode_ = RefuseToRun(options_, claim.line.c_str());
    return false;
  }

  auto* state = new ProgramState(instance_, options_);  // deliberately never freed, see ProgramState
  state->run.GuardLine = claim.line;
  if (options_.Quiet) {
    exitCode_ = RunQuietly(state->ctx, options_);
    return false;
  }
  state->dialog.DoModal();
  return false;
}

}  // namespace kdc::win32
