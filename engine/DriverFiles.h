#pragma once
// TWAIN data-source folders, system-folder driver libraries and the model-code table walk.
#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

void AddTableCodeTargets(CleanupContext& ctx, CleanupJob& job);

}  // namespace kdc
