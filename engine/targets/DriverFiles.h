#pragma once
// TWAIN data-source folders, system-folder driver libraries and the model-code table walk.
// Tests: native/DriverFilesTest.cpp, native/LinkSwapTest.cpp, native/TargetCatalogueTest.cpp.
#include <string>
#include <vector>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// The entries a model code leaves under the Windows folder: its TWAIN data-source folders, then
// its driver libraries in the system folder and, on a 64-bit Windows, the 32-bit system folder.
FileList BuildWindowsDriverFileList(CleanupContext& ctx, const std::wstring& modelCode);

// The names of a model code's driver libraries in a system folder ("<code>.dll", ...).
std::vector<std::wstring> SystemFileNames(const std::wstring& modelCode);

// Builds the driver list of every table code that is not an installed model (whose driver list is
// already in the file list), and adds each such code to the registry list.
void AddTableCodeTargets(CleanupContext& ctx, CleanupJob& job);

}  // namespace kdc
