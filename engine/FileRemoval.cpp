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
Win32Error OpenListedEntry(IFileSystem& files, const std::wstring& path, EntryKind kind, EntryAccess access,
                           std::unique_ptr<IOpenEntry>& out) {
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = files.OpenEntry(path, kind, access, entry)) return error;
  std::wstring finalPath;
  if (!entry->FinalPath(finalPath) || !SamePath(finalPath, path)) return kErrorCantAccessFile;
  out = std::move(entry);
  return kErrorSuccess;
}

// As DeleteFileW and RemoveDirectoryW would: a folder loses its attributes first and must be empty
// (a link goes as itself); a read-only file stays.
Win32Error DeleteEntry(IOpenEntry& entry, bool isFolder) {
  if (isFolder && !entry.SetAttributes(kFileAttributeNormal)) return kErrorAccessDenied;
  return entry.Delete();
}

bool HasTools(RemoveOptions options) { return options.StopService || options.Unregister || options.TakeOwnership; }

// The steps the options ask for, on an entry already found to be the listed one, then the deletion
// through a handle checked again: a link may have come meanwhile, and the new ownership may be what
// allows the deletion.
Win32Error RunToolsAndDelete(Platform& os, const std::wstring& accountName, const std::wstring& path,
                             RemoveOptions options, EntryKind kind) {
  if (options.StopService) StopServiceNamedAfter(os, path);
  if (options.Unregister) RunHiddenCommand(os, L"regsvr32.exe", UnregisterCommand(path));
  if (options.TakeOwnership) TakeOwnershipAndGrant(os, path, accountName);
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = OpenListedEntry(os.files, path, kind, EntryAccess::Delete, entry)) return error;
  return DeleteEntry(*entry, options.IsFolder);
}

// Whether a path whose entry could not be opened is there all the same. "Not found" answers at
// once, so an absent file costs the open alone.
bool ThereAfterAll(IFileSystem& files, const std::wstring& path, Win32Error openError) {
  if (openError == kErrorFileNotFound || openError == kErrorPathNotFound) return false;
  return files.GetAttributes(path) != kInvalidFileAttributes;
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
  const EntryKind kind = options.IsFolder ? EntryKind::Folder : EntryKind::File;
  Win32Error error = kErrorSuccess;
  if (options.IsFolder) {
    const std::uint32_t attributes = files.GetAttributes(path);
    if (attributes == kInvalidFileAttributes) return;
    if (!(attributes & kFileAttributeDirectory)) error = kErrorAccessDenied;  // RemoveDirectoryW refuses a file
  }
  // For a file the open is the existence test. Nothing is done to an entry that is not the listed one.
  std::unique_ptr<IOpenEntry> entry;
  const EntryAccess access = HasTools(options) ? EntryAccess::Query : EntryAccess::Delete;
  if (!error) error = OpenListedEntry(files, path, kind, access, entry);
  if (error && !options.IsFolder && !ThereAfterAll(files, path, error)) return;
  ctx.status.PostStatusLine(window, ctx.run.Preview ? L"Would delete " + path : L"Deleting " + path + L"...");
  if (!error && HasTools(options)) {
    entry.reset();
    error = RunToolsAndDelete(ctx.os, accountName, path, options, kind);
  } else if (!error) {
    error = DeleteEntry(*entry, options.IsFolder);
  }
  entry.reset();  // a deletion takes effect when the handle closes
  // Deleted through the handle means gone (another holder may keep the name pending, which reads as
  // absent), so only a failure asks again.
  if (error == kErrorSuccess || files.GetAttributes(path) == kInvalidFileAttributes) {
    ++ctx.run.DoneCount;
    return;
  }
  ReportFailedDeletion(ctx, window, path, error);
}

}  // namespace kdc
