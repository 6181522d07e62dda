#pragma once
// The maker's USB scanners among the Image-class device interfaces, and their removal.
#include <string>
#include <vector>

#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

std::vector<std::wstring> FindInstalledScanners(CleanupContext& ctx);
void RemoveScannerDrivers(CleanupContext& ctx, CleanupJob& job);

}  // namespace kdc
