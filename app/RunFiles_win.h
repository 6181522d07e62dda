#pragma once
// The files a run writes, with a window or without: the status log and the run's report.
#include <windows.h>

#include <string>

#include "engine/run/State.h"
#include "platform/Win32Values.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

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
  DWORD AppendBytes(const std::string& bytes);  // a log in another layout

 private:
  UniqueFileHandle file_;
};

// Creates or truncates the file and writes the text. Returns the Win32 error (or kFileThroughLink),
// 0 on success.
DWORD WriteStatusLogFile(const std::wstring& path, const std::wstring& text);

// GetFullPathNameW of the path; empty when it has none.
std::wstring FullPathOf(const std::wstring& path);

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

}  // namespace kdc::win32
