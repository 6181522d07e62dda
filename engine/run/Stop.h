#pragma once
// Stopping a run on purpose: a request from any thread (the dialog, a console control handler, the
// end of the session) or the /timeout budget spent. The run looks at it only at safe points, between
// stages and between the items of its long loops, and then skips the rest and runs its end steps.
// Tests: native/StageGuardTest.cpp, native/PipelineTest.cpp.
#include <atomic>
#include <cstdint>

#include "platform/Folders.h"

namespace kdc {

// Asked: the user closed the dialog or pressed Ctrl+C. Shutdown: Windows ends the session. Timeout:
// the /timeout budget is spent. Error: a stage failed with an unexpected error (out of memory).
enum class StopReason { None, Asked, Shutdown, Timeout, Error };

// The words of a reason in the report.
inline const wchar_t* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Asked:
      return L"asked";
    case StopReason::Shutdown:
      return L"shutdown";
    case StopReason::Timeout:
      return L"timeout";
    case StopReason::Error:
      return L"error";
    case StopReason::None:
      break;
  }
  return L"";
}

inline constexpr std::uint32_t kLongestTimeoutMinutes = 24 * 60;

class RunStop {
 public:
  RunStop() = default;
  // A run's state may be copied before it starts; a request belongs to one run and is not shared.
  RunStop(const RunStop& other)
      : reason_(other.reason_.load()), budgetMs_(other.budgetMs_), startTick_(other.startTick_) {}
  RunStop& operator=(const RunStop& other) {
    reason_ = other.reason_.load();
    budgetMs_ = other.budgetMs_;
    startTick_ = other.startTick_;
    return *this;
  }

  // From any thread. The first reason stays: a shutdown after a timeout is still a timeout.
  void Request(StopReason reason) {
    StopReason none = StopReason::None;
    reason_.compare_exchange_strong(none, reason);
  }
  StopReason Reason() const { return reason_.load(); }
  bool Requested() const { return Reason() != StopReason::None; }

  // /timeout:<minutes>, set before the run starts; 0: no budget.
  void SetBudgetMinutes(std::uint32_t minutes) { budgetMs_ = minutes * 60u * 1000u; }
  std::uint32_t BudgetMinutes() const { return budgetMs_ / 60000u; }
  // The run begins: the budget counts from here.
  void StartClock(IClock& clock) { startTick_ = clock.TickCount(); }

  // What is left of the budget, in ms: kNoBudget without one, 0 once it is spent. Waits take the
  // smaller of their own limit and this, so no wait outlasts the run's budget.
  static constexpr std::uint32_t kNoBudget = 0xFFFFFFFFu;
  std::uint32_t RemainingMs(IClock& clock) const {
    if (budgetMs_ == 0) return kNoBudget;
    const std::uint32_t spent = clock.TickCount() - startTick_;  // modulo 2^32: a wrap costs nothing
    return spent >= budgetMs_ ? 0 : budgetMs_ - spent;
  }

  // At a safe point: whether the run stops here (asked, or the budget spent, which then becomes the
  // reason).
  bool Due(IClock& clock) {
    if (!Requested() && budgetMs_ != 0 && RemainingMs(clock) == 0) Request(StopReason::Timeout);
    return Requested();
  }

  // The run's end steps are done; whoever asked to stop may let the process end now.
  void MarkEnded() { ended_ = true; }
  bool Ended() const { return ended_.load(); }

 private:
  std::atomic<StopReason> reason_ = StopReason::None;
  std::uint32_t budgetMs_ = 0;
  std::uint32_t startTick_ = 0;
  std::atomic<bool> ended_ = false;
};

}  // namespace kdc
