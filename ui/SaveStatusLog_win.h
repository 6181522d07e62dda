#pragma once
// Saving the status pane, or the run's report, to a file the user picks.
#include <windows.h>

#include <string>

#include "engine/run/State.h"
#include "platform/Folders.h"

namespace kdc::win32 {

// "<desktop>\Removerlog.txt", or empty when it would not fit a path buffer (the dialog is then
// offered without a default name rather than with a cut one).
std::wstring DefaultLogPath(const std::wstring& desktop);

// What the user is told when the save dialog ended without a file (CommDlgExtendedError); empty
// when the user cancelled.
std::wstring SaveDialogFailure(DWORD dialogError);

std::wstring WindowText(HWND window);

// The report's path for a name chosen with the report's file type: ".txt" becomes ".json", and
// ".json" is added to a name without it.
std::wstring ReportPathFor(const std::wstring& chosen);

// The handler of "&Save": offers the save dialog and writes the pane's text to the chosen file, or
// the run's report when the user picks that file type.
void SaveStatusLog(HWND dialog, HWND pane, IFolders& folders, const RunState& run);

}  // namespace kdc::win32
