#pragma once
// The maker's registry keys, for the machine in both views' paths and for every user hive.
#include <string>
#include <vector>

#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

std::vector<std::wstring> BuildRegistryList();
void CleanRegistry(CleanupContext& ctx, CleanupJob& job);

}  // namespace kdc
