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

void RunHiddenCommand(Platform& os, const std::wstring& toolFileName, const std::wstring& commandLine) {
  if (!FitsMaxPath(commandLine)) return;  // never run a command cut short
  std::wstring systemFolder;
  if (!GetSystemFolder(os.folders, systemFolder)) return;
  // By full path from the system folder: a search would find a planted copy in the program's folder.
  ProcessStart start{systemFolder + L"\\" + toolFileName, commandLine, true};
  if (!FitsMaxPath(start.applicationName)) return;
  std::unique_ptr<IProcess> process;
  if (os.processes.Start(start, process) != kErrorSuccess || !process) return;
  process->WaitForExit();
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

void StopServiceNamedAfter(Platform& os, const std::wstring& path) {
  const std::wstring name = ServiceNameFromPath(path);
  if (!name.empty()) ControlNamedService(os, ServiceAction::Stop, name);
}

void TakeOwnershipAndGrant(Platform& os, const std::wstring& path, const std::wstring& accountName) {
  RunHiddenCommand(os, L"takeown.exe", TakeOwnershipCommand(path));
  RunHiddenCommand(os, L"icacls.exe", GrantCommand(path, accountName));
  RunHiddenCommand(os, L"icacls.exe", ResetAccessCommand(path));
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
  if (options.Unregister) RunHiddenCommand(ctx.os, L"regsvr32.exe", UnregisterCommand(path));
  if (options.TakeOwnership) TakeOwnershipAndGrant(ctx.os, path, accountName);
  Delete(files, path, options.IsFolder);
  if (!files.PathExists(path)) {
    ++ctx.run.DoneCount;
    return;
  }
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would fail to delete " + path : L"Deleting " + path + L" failed!");
  ++ctx.run.ErrorCount;
}

}  // namespace kdc
