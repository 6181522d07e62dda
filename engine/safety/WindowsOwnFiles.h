#pragma once
// Windows' own files, which the run never touches even when a model code names one.
// Tests: native/TrustTest.cpp, win32/win_file_removal_test.cpp.
#include <string>

#include "engine/run/Context.h"

namespace kdc {

// Whether a file name (no folder) is one of Windows' KnownDLLs or another file of the Windows
// image the system cannot start or run without; letter case does not count.
bool IsWindowsImageName(const std::wstring& name);

// Whether a path is the Windows folder, the system folder, the 32-bit system folder or lies below one.
bool InWindowsTree(CleanupContext& ctx, const std::wstring& path);

// Whether a target belongs to Windows: it is the Windows folder or lies in it (the system folders
// and TWAIN folders included), and Windows protects it (SfcIsFileProtected), TrustedInstaller owns
// it, or its name is a Windows image name. The name alone decides where the other two cannot be
// asked.
bool BelongsToWindows(CleanupContext& ctx, const std::wstring& path);

}  // namespace kdc
