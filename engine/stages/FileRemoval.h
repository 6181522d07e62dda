#pragma once
// The one place that deletes from the file system, and the running of Windows tools for it.
// Tests: native/FileRemovalTest.cpp, native/TrustTest.cpp, native/RunBackupTest.cpp.
#include <memory>
#include <string>

#include "engine/run/Context.h"
#include "engine/targets/FileList.h"

namespace kdc {

// Removes one listed entry: a file, or with options.IsFolder a folder, which must be empty by then
// (a folder is listed after its content). Runs the steps the options ask for first; posts the
// attempt and a failure and counts the outcome. A path that is not there costs one query and
// nothing else. Between listing and deletion a user may have made a folder on the way a junction or
// symbolic link (TOCTOU: time of check to time of use), so the entry is opened as itself (a reparse
// point at its end is not followed) and its final path must still be the listed one before any step
// runs; it is then deleted through that handle, a link as itself, never its target. A listed folder
// that opens as a file (perhaps a hard link, whose attributes are another name's too) is refused
// before anything is changed. Windows' own files are kept, and tools, which act by path after the
// check, run only in folders no ordinary user can change. Taking ownership runs no tool: the entry
// is opened past its permissions through its own checked handle (backup intent, the backup and
// restore privileges), so they stay as they were; only a token without those privileges changes
// the owner and DACL, through handles on the entry, the original kept for the backup. accountName
// is not needed for that.
void RemoveFile(CleanupContext& ctx, std::wstring accountName, std::wstring path, RemoveOptions options);

// The folder whose listed files the removal pass is deleting, held open while it does so
// (IFileSystem::HoldFolder), with the last of those files pinned (IOpenEntry::OpenFileInside) so
// that no one can empty the folder and make it a junction in place meanwhile. One folder at a time, released
// when the pass moves to another.
class HeldFolder {
 public:
  // The folder at path, held, when it is the listed folder (its final path), no link, and the file
  // named lastName in it could be pinned; null otherwise. Asked once for each run of entries.
  // run says where users' moved folders really are.
  IOpenEntry* Acquire(IFileSystem& files, const RunState& run, const std::wstring& path, const std::wstring& lastName);
  bool Holds(const std::wstring& path) const;
  IOpenEntry* Entry() const { return entry_.get(); }
  // Deletes the file named name (listed as path) in the held folder: through the pin when it is the
  // pinned one. While the run keeps a backup the file is opened inside the folder and kept.
  Win32Error DeleteInside(CleanupContext& ctx, const std::wstring& name, const std::wstring& path);
  // The folder last asked for is not there (nor, then, anything listed in it).
  bool Absent() const { return absent_; }
  void Release();

 private:
  // Opens the file named lastName inside the held folder (OpenFileInside) when it is there.
  bool Pin(const std::wstring& path, const std::wstring& lastName);

  const RunState* run_ = nullptr;
  std::wstring folded_;  // the folder last asked for, held or not
  std::unique_ptr<IOpenEntry> entry_;
  std::wstring pinnedName_;  // folded
  std::unique_ptr<IOpenEntry> pinned_;
  bool absent_ = false;
};

// Whether the removal pass may delete the entry inside its held folder: a file without tools
// whose path a relative open reads as CreateFileW does, below a folder other than a drive's own.
bool GoesInsideHeldFolder(const std::wstring& path, RemoveOptions options);

// An entry listed by a folder walk whose name no path reaches (FileListEntry::unreachable): nothing
// is tried on it, as any path would name another entry; one line says it was not deleted, and the
// failure is counted and recorded.
void ReportUnreachableEntry(CleanupContext& ctx, const std::wstring& path, bool isFolder);

// The service named after a file: its name without the last extension; empty when the path has no
// backslash after its first character.
std::wstring ServiceNameFromPath(const std::wstring& path);

// The tool command line RemoveFile runs to unregister a library.
std::wstring UnregisterCommand(const std::wstring& path);

// How long one tool run is waited for.
inline constexpr std::uint32_t kToolWaitLimitMs = 60000;

// Runs a tool of the system folder (by its file name, e.g. "regsvr32.exe") hidden and without a
// console, and waits for it, up to kToolWaitLimitMs, without serving messages. Nothing is run when
// the system folder is unknown or the command line does not fit its 260-character buffer; the
// tool's outcome is not observed. False only when the tool was still running at the limit.
bool RunHiddenCommand(Platform& os, const std::wstring& toolFileName, const std::wstring& commandLine);

// Waits for a started process while serving the calling thread's window messages.
void WaitPumpingMessages(IProcess& process);

// Starts the program (full path) with the command line and waits for its end while serving
// messages. False when it cannot be started, or when the command line does not fit.
bool RunCommandAndWait(IProcesses& processes, const std::wstring& applicationName, const std::wstring& commandLine);

}  // namespace kdc
