#pragma once
// The maker's products in the uninstall key and their silent uninstall.
#include <string>

#include "engine/CleanupContext.h"
#include "engine/CleanupJob.h"

namespace kdc {

// Returns the product-name list and fills productCodes (emptied first).
std::wstring ListInstalledProducts(CleanupContext& ctx, std::wstring& productCodes);
void UninstallProducts(CleanupContext& ctx, const std::wstring& systemFolder, CleanupJob& job);

}  // namespace kdc
