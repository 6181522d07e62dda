#include "engine/FileRemoval.h"

#include <memory>

#include "engine/ServiceControl.h"
#include "engine/TextUtil.h"
#include "engine/WindowsFolders.h"

namespace kdc {

std::wstring ServiceNameFromPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash == 0) return {};
  std::wstring name = path.substr(slash + 1);
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot != 0) name.resize(dot);
  return name;
}

std::wstring UnregisterCommand(const std::wstring& path) { return L"regsvr32 /u /s \"" + path + L"\""; }

std::wstring TakeOwnershipCommand(const std::wstring& path) { return L"takeown /f \"" + path + L"\""; }

// The account is quoted: a name with a blank would otherwise split the grant.
std::wstring GrantCommand(const std::wstring& path, const std::wstring& accountName) {
  return L"Icacls \"" + path + L"\" /grant \"" + accountName + L"\":F /Q";
}

std::wstring ResetAccessCommand(const std::wstring& path) { return L"Icacls \"" + path + L"\" /reset"; }

bool RunHiddenCommand(Platform& os, const std::wstring& toolFileName, const std::wstring& commandLine) {
  if (!FitsMaxPath(commandLine)) return true;  // never run a command cut short
  std::wstring systemFolder;
  if (!GetSystemFolder(os.folders, systemFolder)) return true;
  // By full path from the system folder: a search would find a planted copy in the program's folder.
  ProcessStart start{systemFolder + L"\\" + toolFileName, commandLine, true};
  start.noWindow = true;
  if (!FitsMaxPath(start.applicationName)) return true;
  std::unique_ptr<IProcess> process;
  if (os.processes.Start(start, process) != kErrorSuccess || !process) return true;
  return process->WaitForExit(kToolWaitLimitMs);
}

void WaitPumpingMessages(IProcess& process) { process.WaitForExitPumpingMessages(); }

bool RunCommandAndWait(IProcesses& processes, const std::wstring& applicationName, const std::wstring& commandLine) {
  if (!FitsMaxPath(commandLine)) return false;
  std::unique_ptr<IProcess> process;
  if (processes.Start(ProcessStart{applicationName, commandLine, false}, process) != kErrorSuccess) return false;
  if (process) WaitPumpingMessages(*process);
  return true;
}

namespace {

// A tool left running (a registration routine that waits on something) is no reason to stop.
void RunTool(CleanupContext& ctx, IWindow* window, const std::wstring& toolFileName, const std::wstring& commandLine) {
  if (RunHiddenCommand(ctx.os, toolFileName, commandLine)) return;
  ctx.status.PostStatusLine(window, L"Stopped waiting for " + commandLine + L" after " +
                                        std::to_wstring(kToolWaitLimitMs / 1000) + L" seconds.");
}

void StopServiceNamedAfter(Platform& os, const std::wstring& path) {
  const std::wstring name = ServiceNameFromPath(path);
  if (!name.empty()) ControlNamedService(os, ServiceAction::Stop, name);
}

void TakeOwnershipAndGrant(CleanupContext& ctx, IWindow* window, const std::wstring& path,
                           const std::wstring& accountName) {
  RunTool(ctx, window, L"takeown.exe", TakeOwnershipCommand(path));
  RunTool(ctx, window, L"icacls.exe", GrantCommand(path, accountName));
  RunTool(ctx, window, L"icacls.exe", ResetAccessCommand(path));
}

// A file that is neither read-only nor a link and still cannot be deleted is open in a program
// (sharing violation) or loaded as a library (access denied). A folder waits only when all it
// still holds was left for the restart by this run (an empty one that stays waits for nothing).
// Windows deletes them when it restarts, in the order they were handed over: content first.
bool CanWaitForRestart(CleanupContext& ctx, const std::wstring& path, bool isFolder) {
  IFileSystem& files = ctx.os.files;
  const std::uint32_t attributes = files.GetAttributes(path);
  if (attributes == kInvalidFileAttributes || (attributes & (kFileAttributeReadOnly | kFileAttributeReparsePoint)))
    return false;
  if (!(attributes & kFileAttributeDirectory)) return !isFolder;
  std::vector<FindEntry> entries;
  if (!isFolder || !files.FindEntries(path + L"\\*", entries)) return false;
  bool holdsScheduled = false;
  for (const auto& entry : entries) {
    if (entry.name == L"." || entry.name == L"..") continue;
    if (!ctx.run.ScheduledAtRestart.count(ToUpperAscii(path + L"\\" + entry.name))) return false;
    holdsScheduled = true;
  }
  return holdsScheduled;
}

bool ScheduleForRestart(CleanupContext& ctx, const std::wstring& path, bool isFolder) {
  if (ctx.run.Preview || !CanWaitForRestart(ctx, path, isFolder) || !ctx.os.files.ScheduleDeleteAtRestart(path))
    return false;
  ctx.run.ScheduledAtRestart.insert(ToUpperAscii(path));
  ctx.run.RestartRequired = true;
  return true;
}

void Delete(IFileSystem& files, const std::wstring& path, bool isFolder) {
  if (!isFolder) {
    files.DeleteOneFile(path);  // attributes untouched: a read-only file stays
    return;
  }
  if (files.SetAttributes(path, kFileAttributeNormal)) files.RemoveEmptyFolder(path);
}

}  // namespace

void RemoveFile(CleanupContext& ctx, IWindow* window, std::wstring accountName, std::wstring path,
                RemoveOptions options) {
  IFileSystem& files = ctx.os.files;
  if (!files.PathExists(path)) return;
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would delete " + path : L"Deleting " + path + L"...");
  if (options.StopService) StopServiceNamedAfter(ctx.os, path);
  if (options.Unregister) RunTool(ctx, window, L"regsvr32.exe", UnregisterCommand(path));
  if (options.TakeOwnership) TakeOwnershipAndGrant(ctx, window, path, accountName);
  Delete(files, path, options.IsFolder);
  if (!files.PathExists(path)) {
    ++ctx.run.DoneCount;
    return;
  }
  if (ScheduleForRestart(ctx, path, options.IsFolder)) {
    ctx.status.PostStatusLine(window, path + L" will be deleted when Windows restarts.");
    ++ctx.run.DoneCount;
    return;
  }
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would fail to delete " + path : L"Deleting " + path + L" failed!");
  ++ctx.run.ErrorCount;
}

}  // namespace kdc
