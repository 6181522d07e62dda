#pragma once
// What every stage operation needs: the machine, the run's counters and the status channel.
#include "engine/RunState.h"
#include "platform/Platform.h"
#include "engine/StatusChannel.h"

namespace kdc {

struct CleanupContext {
  Platform& os;
  RunState& run;
  StatusChannel& status;
};

}  // namespace kdc
