#pragma once
// Every step of a run needs administrator rights; without them each one fails and the run could
// only say "completed with errors". So both programs check first and say what is missing.
#include <windows.h>

#include <optional>

#include "engine/run/Options.h"

namespace kdc::win32 {

inline constexpr wchar_t kAdministratorRightsNeeded[] =
    L"The Kestrovan Driver File Cleaner needs administrator rights. Start it with \"Run as administrator\" "
    L"(or from an elevated command prompt). Nothing was changed.";

// True for an elevated token, and for a full administrator token where UAC is off. A token that
// cannot be read counts as not elevated.
bool TokenIsElevated(HANDLE token);

// When this process is not elevated, tells the user (a line on the console with /quiet, else a
// message box) and returns kExitCompletedWithErrors; returns nothing when the run may go on.
std::optional<int> RefuseWithoutElevation(const RunOptions& options);
// Says why nothing runs (the console with /quiet, else a message box); kExitCompletedWithErrors.
int RefuseToRun(const RunOptions& options, const wchar_t* why);

}  // namespace kdc::win32
