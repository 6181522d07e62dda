#pragma once
// How far a run has come, for whatever shows it. Each stage weighs what it usually costs: an
// uninstaller takes tens of seconds, the file pass many small steps, the rest little.
// Tests: native/RunProgressTest.cpp.
#include <cstddef>
#include <optional>
#include <string>

#include "engine/run/StatusChannel.h"

namespace kdc {

// The run's stages in their order.
enum class RunStage {
  Preparing,
  Devices,
  Uninstalls,
  DriverPackages,
  FileLists,
  ImageServiceStop,
  Files,
  Registry,
  Finishing
};

class RunProgress {
 public:
  // Reports go to the channel: until it is given the window, they wait for the window's thread,
  // which takes them with the lines it shows itself (the Proceed handler's steps run on that thread).
  explicit RunProgress(StatusChannel& status) : status_(status) {}

  // The uninstall stage weighs as many uninstalls as the run will start.
  void PlanUninstalls(std::size_t count) { uninstalls_ = count; }
  // The stages before this one count as done; the words say what it does.
  void Enter(RunStage stage, std::wstring text);
  // Within the stage: done of total steps. Ends a marquee.
  void Step(std::size_t done, std::size_t total);
  // New words for the stage; marquee while it cannot know how long it takes.
  void Say(std::wstring text, bool marquee = false);
  // The whole run is done.
  void Finish(std::wstring text);

 private:
  int Weight(RunStage stage) const;
  void Post();

  StatusChannel& status_;
  std::size_t uninstalls_ = 0;
  RunStage stage_ = RunStage::Preparing;
  double within_ = 0;  // of the current stage
  ProgressReport report_;
  std::optional<ProgressReport> posted_;
};

}  // namespace kdc
