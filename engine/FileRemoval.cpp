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

// The listed path as the file system spells the entry it names: Windows drops a closing separator
// and the dots and blanks at the end of the last name.
std::wstring AsOpened(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'.' || path.back() == L' ')) path.pop_back();
  return path;
}

bool SamePath(const std::wstring& finalPath, const std::wstring& listed) {
  return ToUpperAscii(finalPath) == ToUpperAscii(AsOpened(listed));
}

// The entry at path opened as itself, only when it is the one that was listed: if a folder on the
// way has become a link since, the entry lies elsewhere and is left alone.
Win32Error OpenListedEntry(IFileSystem& files, const std::wstring& path, EntryAccess access,
                           std::unique_ptr<IOpenEntry>& out) {
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = files.OpenEntry(path, access, entry)) return error;
  std::wstring finalPath;
  if (!entry->FinalPath(finalPath) || !SamePath(finalPath, path)) return kErrorCantAccessFile;
  out = std::move(entry);
  return kErrorSuccess;
}

// As DeleteFileW and RemoveDirectoryW would: a file entry must be no folder (a read-only file
// stays), a folder entry loses its attributes first and must be empty; a link goes as itself.
Win32Error DeleteEntry(IOpenEntry& entry, bool isFolder) {
  const std::uint32_t attributes = entry.Attributes();
  if (attributes == kInvalidFileAttributes) return kErrorAccessDenied;
  if (isFolder != ((attributes & kFileAttributeDirectory) != 0)) return kErrorAccessDenied;
  if (isFolder && !entry.SetAttributes(kFileAttributeNormal)) return kErrorAccessDenied;
  return entry.Delete();
}

// The steps the options ask for, then the deletion. Nothing runs on an entry that is not the listed
// one, and the deletion goes through a handle checked just before.
Win32Error RemoveListedEntry(Platform& os, const std::wstring& accountName, const std::wstring& path,
                             RemoveOptions options) {
  std::unique_ptr<IOpenEntry> entry;
  if (options.StopService || options.Unregister || options.TakeOwnership) {
    if (Win32Error error = OpenListedEntry(os.files, path, EntryAccess::Query, entry)) return error;
    entry.reset();
    if (options.StopService) StopServiceNamedAfter(os, path);
    if (options.Unregister) RunHiddenCommand(os, L"regsvr32.exe", UnregisterCommand(path));
    if (options.TakeOwnership) TakeOwnershipAndGrant(os, path, accountName);
  }
  // Opened for deletion only now: the new ownership may be what allows it.
  if (Win32Error error = OpenListedEntry(os.files, path, EntryAccess::Delete, entry)) return error;
  return DeleteEntry(*entry, options.IsFolder);
}

// A deletion that left the path in place; error says why (kErrorSharingViolation: in use,
// kErrorCantAccessFile: no longer the listed entry).
void ReportFailedDeletion(CleanupContext& ctx, IWindow* window, const std::wstring& path,
                          [[maybe_unused]] Win32Error error) {
  ctx.status.PostStatusLine(window, L"Deleting " + path + (ctx.run.Preview ? L" would fail!" : L" failed!"));
  ++ctx.run.ErrorCount;
}

}  // namespace

void RemoveFile(CleanupContext& ctx, IWindow* window, std::wstring accountName, std::wstring path,
                RemoveOptions options) {
  IFileSystem& files = ctx.os.files;
  if (!files.PathExists(path)) return;
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would delete " + path : L"Deleting " + path + L"...");
  const Win32Error error = RemoveListedEntry(ctx.os, accountName, path, options);
  if (!files.PathExists(path)) {
    ++ctx.run.DoneCount;
    return;
  }
  ReportFailedDeletion(ctx, window, path, error);
}

}  // namespace kdc
