#pragma once
// What every stage operation needs: the machine, the run's counters and the status channel.
// Tests: every engine test: tests/native/RunFixture.h runs them on the simulated machine.
#include "engine/run/State.h"
#include "engine/run/StatusChannel.h"
#include "platform/Platform.h"

namespace kdc {

class RunProgress;

struct CleanupContext {
  Platform& os;
  RunState& run;
  StatusChannel& status;
  // Where the stages of a run with a job report how far they are; none for a stage run alone.
  RunProgress* progress = nullptr;
};

}  // namespace kdc
