#pragma once
// The spine of one run: the Proceed handler's foreground half and the worker's stages, in order.
// Tests: native/PipelineTest.cpp, native/CrashConsistencyTest.cpp, win32/window/ui_dialog_test.cpp.
#include <functional>
#include <memory>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// The two things the Proceed handler does to its dialog.
class IRunControls {
 public:
  virtual ~IRunControls() = default;
  virtual void ShowRunStarted() = 0;  // disable Proceed, then show "Wait..." on it
  virtual void EndDialogOk() = 0;     // the dialog's standard OK action
};

// Starts body on a new thread at normal priority and does not wait for it; false if no thread
// could be made.
using WorkerStarter = std::function<bool(std::function<void()> body)>;
bool StartDetachedWorker(std::function<void()> body);

void OnProceed(CleanupContext& ctx, IWindow* window, IRunControls& controls,
               const WorkerStarter& startWorker = StartDetachedWorker);
int CleanupWorker(CleanupContext& ctx, std::unique_ptr<CleanupJob> job);

// The worker's listing step: the file list and the registry list, from the models and products the
// Proceed handler found, each part announced by its status line. Nothing is changed.
void BuildTargetLists(CleanupContext& ctx, CleanupJob& job);
// Its part that reads no user's folders: ProgramData, the Program Files and system folders, and
// the registry list.
void BuildMachineTargetLists(CleanupContext& ctx, CleanupJob& job);

// The closing line that the two counters choose.
const wchar_t* ClosingLine(const RunState& run);

}  // namespace kdc
