#pragma once
// One run on a simulated machine in a few lines, and the helpers that read what it did.
#include <functional>
#include <string>
#include <vector>

#include "FakeDialog.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/run/Context.h"
#include "engine/targets/FileList.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SimMachine.h"
#include "tests/common/TestText.h"

namespace kdc::test {

// A file list as lines easy to read in expectations: each path followed by one mark per option,
// "*" Unregister, "+" TakeOwnership, "?" StopService, "=" IsFolder, in that order.
inline std::vector<std::wstring> Entries(const FileList& list) {
  std::vector<std::wstring> lines;
  for (const auto& entry : list.entries) {
    std::wstring line = entry.path;
    if (entry.options.Unregister) line += L'*';
    if (entry.options.TakeOwnership) line += L'+';
    if (entry.options.StopService) line += L'?';
    if (entry.options.IsFolder) line += L'=';
    lines.push_back(line);
  }
  return lines;
}

inline FileList operator+(FileList list, const FileList& more) {
  list += more;
  return list;
}

// A simulated machine, the run's state and channel, and a dialog: one run in a few lines.
struct RunFixture {
  // The stages a test runs alone post to the dialog as a run's worker does.
  explicit RunFixture(bool is64Bit = true) : machine(is64Bit) {
    run.BackupAsked = BackupChoice::NotAsked;  // a test that is about the backup asks for one
    channel.InitStatusChannel();
    channel.SetWindow(&dialog);
  }
  CleanupContext ctx() { return CleanupContext{os, run, channel}; }

  // Presses Proceed and runs the worker on this thread, then lets the dialog take every line.
  void RunToEnd() {
    CleanupContext c = ctx();
    channel.SetWindow(nullptr);  // as the dialog's channel is until Proceed gives it the window
    OnProceed(c, &dialog, dialog, [](std::function<void()> body) {
      body();
      return true;
    });
    dialog.Pump(channel);
  }
  std::vector<std::wstring> Lines() const { return StatusLines(channel.StatusText()); }

  sim::SimMachine machine;
  Platform os = machine.platform();
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
};

// For the list producers: the width taken as the Proceed handler takes it, and the lines they queued.
struct ProducerFixture : RunFixture {
  explicit ProducerFixture(bool is64Bit = true) : RunFixture(is64Bit) { run.WindowsIs64Bit = is64Bit; }
  CleanupContext c = ctx();
  sim::SimFileSystem& fs = machine.files;
  // The lines the producers queued, once the dialog takes them.
  std::vector<std::wstring> QueuedLines() {
    channel.PostStatusLine(L"--");
    dialog.Pump(channel);
    auto lines = Lines();
    lines.pop_back();
    return lines;
  }
};

// A whole run on a machine the caller built, as the program makes it: a preview through the what-if
// layer. The run's state and lines stay with the caller.
inline void RunWhole(sim::SimMachine& machine, RunState& run, StatusChannel& channel, bool preview) {
  Platform real = machine.platform();
  PreviewPlatform whatIf(real);
  Platform os = preview ? whatIf.platform() : real;
  run.Preview = preview;
  channel.InitStatusChannel();
  FakeDialog dialog;
  CleanupContext ctx{os, run, channel};
  OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
  dialog.Pump(channel);
}

}  // namespace kdc::test
