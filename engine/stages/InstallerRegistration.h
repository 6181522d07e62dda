#pragma once
// What Windows Installer keeps about an installed product, and its removal when the installer can
// no longer uninstall the product itself.
// Tests: native/InstallerRegistrationTest.cpp.
#include <string>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"
#include "platform/InstallerRegistry.h"

namespace kdc {

// Whether Windows Installer has the product registered for the machine (its Products key).
bool IsKnownToInstaller(CleanupContext& ctx, const std::wstring& bracedCode);

// Whether the cached package Windows Installer keeps for the product (LocalPackage) is really gone:
// named, and not found. One that is there but cannot be opened (a user holds it open) is not, nor
// is one no value names.
bool CachedPackageMissing(CleanupContext& ctx, const std::wstring& bracedCode);

// Removes a product's registration that Windows Installer cannot remove itself (it does not know
// the product, or its cached package and source are gone): the uninstall entry where it was found
// and, for a well-formed code, the installer's product, feature, upgrade-code and per-user keys and
// its cached package. False when something of it could not be removed.
bool RemoveInstallerRegistration(CleanupContext& ctx, const InstalledProduct& product);

}  // namespace kdc
