#pragma once
// The maker's products in the uninstall key and their silent uninstall.
// Tests: native/InstalledProductsTest.cpp, win32/win_msi_test.cpp, win32/win_registry_test.cpp,
//  native/InstallerRegistrationTest.cpp.
#include <string>
#include <vector>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// Each qualifying product's name together with its own code, in the order listed. A 64-bit Windows
// has two uninstall keys, read 32-bit view first; a product code listed in both counts once.
std::vector<InstalledProduct> ListInstalledProducts(CleanupContext& ctx);
// Runs Windows Installer once per product that has a code, one after the other.
void UninstallProducts(CleanupContext& ctx, const std::wstring& systemFolder, CleanupJob& job);

// After the file pass: deletes the uninstall entry of each product without a code whose own
// uninstaller is gone (or left for the restart), with a line; others stay, named by the check.
void RemoveOrphanEntries(CleanupContext& ctx, CleanupJob& job);
// Whether a product without a code still has its uninstaller program.
bool HasOwnUninstaller(CleanupContext& ctx, const InstalledProduct& product);
// The program an uninstall string starts, by full path ("X:\..."); empty when it names none so.
std::wstring UninstallerProgram(const std::wstring& uninstallString);

// Whether a DisplayVersion is 4.0 or later: by the leading number of each dotted component when it
// starts with a digit, else by its first three characters as text.
bool IsQualifyingVersion(const std::wstring& version);
// The braced product code at the first "{" of an uninstall string, or empty when it is malformed.
std::wstring ProductCodeOf(const std::wstring& uninstallString);
// The product code of a Windows Installer entry, empty for any other: one Windows Installer marked
// (WindowsInstaller 1; the code is the key's name, else the uninstall string's), one whose uninstall
// string runs msiexec with /x or /i and the code, or one named by the code with no uninstall string.
// Any other entry runs an uninstaller of its own, even with a code in its command.
std::wstring InstallerProductCode(const std::wstring& entryName, bool windowsInstallerEntry,
                                  const std::wstring& uninstallString);

}  // namespace kdc
