#pragma once
// Saving the status pane to a text file the user picks, and the files of a run without a window.
#include <windows.h>

#include <string>

#include "engine/RunState.h"
#include "platform/Folders.h"
#include "platform/Win32Values.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

// "<desktop>\Removerlog.txt", or empty when it would not fit a path buffer (the dialog is then
// offered without a default name rather than with a cut one).
std::wstring DefaultLogPath(const std::wstring& desktop);

// Why a file is refused besides the Win32 errors: a link at its name or on its way.
inline constexpr DWORD kFileThroughLink = kErrorReachedThroughLink;

// The status log as the dialog saves it and /log writes it: UTF-16LE code units without a byte-order
// mark. This program runs elevated, and a file in a folder ordinary users can write to must not let
// them turn the write onto another file: it is never opened through a link (a link at its name, a
// second name, a folder on its way that leads elsewhere), and an existing one is cut to nothing
// only once it is known to be the one named.
class StatusLogFile {
 public:
  DWORD Open(const std::wstring& path);  // the Win32 error, or kFileThroughLink; 0 on success
  DWORD Append(const std::wstring& text);

 private:
  UniqueFileHandle file_;
};

// Creates or truncates the file and writes the text, in one write. Returns the Win32 error (or
// kFileThroughLink), 0 on success.
DWORD WriteStatusLogFile(const std::wstring& path, const std::wstring& text);

// The run's report: written to a new file beside the target, checked as the log is, and renamed
// over the target only when complete, so a reader never sees half a report. A link at the target's
// name is refused too.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() { Discard(); }
  DWORD Open(const std::wstring& path);    // as StatusLogFile::Open
  DWORD Commit(const std::string& bytes);  // writes, renames; the temporary file goes on failure
  void Discard();

 private:
  UniqueFileHandle file_;
  UniqueFileHandle folder_;  // the target's, held from Open to the rename
  std::wstring name_;        // the target's name in it
};

// The report of the run as it stands, with this program's version and the computer's name.
std::string RunReportText(const RunState& run, int exitCode);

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
