#include "engine/run/Progress.h"

#include <algorithm>
#include <cmath>

namespace kdc {

// In units of the whole run, roughly as the stages take on a PC with the maker's software: an
// uninstaller runs for tens of seconds, the file pass for some seconds over thousands of entries,
// the other stages for a second or two.
int RunProgress::Weight(RunStage stage) const {
  switch (stage) {
    case RunStage::Preparing:
      return 2;
    case RunStage::Devices:
      return 3;
    case RunStage::Uninstalls:
      return 15 * static_cast<int>(uninstalls_);
    case RunStage::DriverPackages:
      return 3;
    case RunStage::FileLists:
      return 8;
    case RunStage::ImageServiceStop:
      return 2;
    case RunStage::Files:
      return 40;
    case RunStage::Registry:
      return 8;
    case RunStage::Finishing:
      return 4;
  }
  return 0;
}

void RunProgress::Enter(RunStage stage, std::wstring text) {
  stage_ = stage;
  within_ = 0;
  report_.stage = std::move(text);
  report_.marquee = false;
  Post();
}

void RunProgress::Step(std::size_t done, std::size_t total) {
  within_ = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  report_.marquee = false;
  Post();
}

void RunProgress::Say(std::wstring text, bool marquee) {
  report_.stage = std::move(text);
  report_.marquee = marquee;
  Post();
}

void RunProgress::Finish(std::wstring text) {
  stage_ = RunStage::Finishing;
  within_ = 1.0;
  report_.stage = std::move(text);
  report_.marquee = false;
  Post();
}

void RunProgress::Post() {
  int before = 0, total = 0;
  for (int s = 0; s <= static_cast<int>(RunStage::Finishing); ++s) {
    const int weight = Weight(static_cast<RunStage>(s));
    if (s < static_cast<int>(stage_)) before += weight;
    total += weight;
  }
  const double done = before + Weight(stage_) * within_;
  report_.permille = static_cast<int>(std::lround(kProgressScale * done / total));
  // A file pass of thousands of entries would otherwise report each one; the window needs only
  // what it can show.
  if (posted_ && *posted_ == report_) return;
  posted_ = report_;
  status_.PostProgress(report_);
}

}  // namespace kdc
