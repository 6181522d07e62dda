#pragma once
// Saving the status pane to a text file the user picks.
#include <windows.h>

#include <string>

#include "platform/Folders.h"

namespace kdc::win32 {

// "<desktop>\Removerlog.txt", or empty when it would not fit a path buffer (the dialog is then
// offered without a default name rather than with a cut one).
std::wstring DefaultLogPath(const std::wstring& desktop);

// Creates or truncates the file and writes the text as UTF-16LE code units, without a byte-order
// mark, in one write. Returns the Win32 error, 0 on success.
DWORD WriteStatusLogFile(const std::wstring& path, const std::wstring& text);

// What the user is told when the save dialog ended without a file (CommDlgExtendedError); empty
// when the user cancelled.
std::wstring SaveDialogFailure(DWORD dialogError);

std::wstring WindowText(HWND window);

// The handler of "&Save": offers the save dialog and writes the pane's text to the chosen file.
void SaveStatusLog(HWND dialog, HWND pane, IFolders& folders);

}  // namespace kdc::win32
