#include "engine/stages/FileRemoval.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "engine/backup/Backup.h"
#include "engine/safety/FolderTrust.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/safety/WindowsOwnFiles.h"
#include "engine/stages/RemovalPass.h"
#include "engine/stages/ServiceControl.h"
#include "platform/PathText.h"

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

void WaitPumpingMessages(IProcess& process) { process.WaitForExitPumpingMessages(kWaitForever); }

bool RunCommandAndWait(IProcesses& processes, const std::wstring& applicationName, const std::wstring& commandLine) {
  if (!FitsMaxPath(commandLine)) return false;
  std::unique_ptr<IProcess> process;
  if (processes.Start(ProcessStart{applicationName, commandLine, false}, process) != kErrorSuccess) return false;
  if (process) WaitPumpingMessages(*process);
  return true;
}

namespace {

// A tool left running (a registration routine that waits on something) is no reason to stop.
void RunTool(CleanupContext& ctx, const std::wstring& toolFileName, const std::wstring& commandLine) {
  if (RunHiddenCommand(ctx.os, toolFileName, commandLine)) return;
  ctx.status.PostStatusLine(L"Stopped waiting for " + commandLine + L" after " +
                            std::to_wstring(kToolWaitLimitMs / 1000) + L" seconds.");
}

void StopServiceNamedAfter(Platform& os, const std::wstring& path) {
  const std::wstring name = ServiceNameFromPath(path);
  if (!name.empty()) ControlNamedService(os, ServiceAction::Stop, name);
}

// The listed path as the file system spells the entry it names: Windows drops a closing separator
// and the dots and blanks at the end of the last name.
std::wstring AsOpened(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'.' || path.back() == L' ')) path.pop_back();
  return path;
}

// A final path names the listed entry only where the listed path leads: below a user's moved or
// redirected folder, the folder's real place.
bool FinalPathIsListed(const RunState& run, const std::wstring& finalPath, const std::wstring& listed) {
  return ToUpperAscii(ComparablePathForm(finalPath)) == ToUpperAscii(ExpectedFinalPath(run, AsOpened(listed)));
}

// The entry at path opened as itself, only when it is the one that was listed: if a folder on the
// way has become a link since, the entry lies elsewhere and is left alone.
Win32Error OpenListedEntry(CleanupContext& ctx, const std::wstring& path, EntryKind kind, EntryAccess access,
                           std::unique_ptr<IOpenEntry>& out) {
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = ctx.os.files.OpenEntry(path, kind, access, entry)) return error;
  std::wstring finalPath;
  if (!entry->FinalPath(finalPath) || !FinalPathIsListed(ctx.run, finalPath, path)) return kErrorNotTheListedEntry;
  out = std::move(entry);
  return kErrorSuccess;
}

// As DeleteFileW and RemoveDirectoryW would: a folder loses its attributes first and must be empty
// (a link goes as itself); a read-only file stays. A listed folder that opens as a file has been
// swapped since it was looked at, perhaps for a hard link whose attributes belong to another file
// as well: it is refused, as RemoveDirectoryW refuses a file, before anything is changed. While the
// run keeps a backup, a file goes into it and a folder is listed in it.
// security: the entry's descriptor before the run changed it, when it did.
Win32Error DeleteEntry(CleanupContext& ctx, IOpenEntry& entry, bool isFolder, const std::wstring& path,
                       const std::wstring& security = {}) {
  if (!isFolder) return DeleteFileKept(ctx, entry, path, security);
  std::uint32_t attributes = 0;
  if (!entry.Attributes(attributes) || !(attributes & kFileAttributeDirectory)) return kErrorAccessDenied;
  const KeptItem kept = ReadFolderForBackup(ctx, entry, path, security);
  const Win32Error error = entry.SetAttributes(kFileAttributeNormal) ? entry.Delete() : kErrorAccessDenied;
  ListOutcome(ctx, kept, !error);
  return error;
}

bool HasTools(RemoveOptions options) { return options.StopService || options.Unregister || options.TakeOwnership; }

// The administrators as the owner, and a DACL that lets them alone do anything: what an entry is
// given where the token cannot delete it past its permissions.
constexpr const wchar_t* kAdministratorsOwner = L"O:BA";
constexpr const wchar_t* kAdministratorsOnlyDacl = L"D:P(A;;FA;;;BA)";

// An entry's descriptor text split where its DACL begins ("D:", which no owner or group text holds):
// the owner and group are set through a handle with WRITE_OWNER, the DACL through one with WRITE_DAC.
std::wstring OwnerPart(const std::wstring& sddl) { return sddl.substr(0, sddl.find(L"D:")); }
std::wstring DaclPart(const std::wstring& sddl) {
  const std::size_t dacl = sddl.find(L"D:");
  return dacl == std::wstring::npos ? std::wstring() : sddl.substr(dacl);
}

// A take-over that deleted nothing leaves the entry as it was, as far as the token allows (another
// owner than the administrators needs the restore privilege it lacks); what stays changed is said.
void PutBackDescriptor(CleanupContext& ctx, IOpenEntry& owner, IOpenEntry* permissions, const std::wstring& path,
                       const std::wstring& original) {
  Win32Error error = permissions ? permissions->SetSecurityText(DaclPart(original)) : kErrorAccessDenied;
  if (const Win32Error ownerError = owner.SetSecurityText(OwnerPart(original)); !error) error = ownerError;
  if (error)
    ctx.status.PostStatusLine(L"The owner and permissions of " + path +
                              L" were changed to delete it and could not be put back (" + ErrorNumber(error) +
                              L").");
}

// The listed entry opened with that access: through the handle it was checked by, when there is
// one (the same file, whatever its path leads to now), else by path and checked.
Win32Error OpenAgain(CleanupContext& ctx, const std::wstring& path, EntryKind kind, IOpenEntry* checked,
                     EntryAccess access, std::unique_ptr<IOpenEntry>& out) {
  return checked ? checked->Reopen(kind, access, out) : OpenListedEntry(ctx, path, kind, access, out);
}

// Where the token lacks the restore privilege: the administrators are made the owner and given the
// entry, through handles on it alone, never by path, its descriptor read first so that the backup
// keeps it (nothing is changed that could not be told). out: the entry opened for the take-over.
Win32Error TakeOwnership(CleanupContext& ctx, const std::wstring& path, EntryKind kind, IOpenEntry* checked,
                         std::unique_ptr<IOpenEntry>& out, std::wstring& original) {
  std::unique_ptr<IOpenEntry> owner, permissions;
  if (Win32Error error = OpenAgain(ctx, path, kind, checked, EntryAccess::Ownership, owner)) return error;
  if (!owner->SecurityText(original)) return kErrorAccessDenied;
  if (Win32Error error = owner->SetSecurityText(kAdministratorsOwner)) return error;
  Win32Error error = owner->Reopen(kind, EntryAccess::Permissions, permissions);
  if (!error) error = permissions->SetSecurityText(kAdministratorsOnlyDacl);
  if (!error) error = permissions->Reopen(kind, EntryAccess::TakeOver, out);
  if (error) PutBackDescriptor(ctx, *owner, permissions.get(), path, original);
  return error;
}

// The entry deleted past its own permissions, which stay as they are (so the backup keeps them as
// they were): opened with backup intent and the privileges that pass them. Only a token that lacks
// them changes the owner and DACL, through handles on the entry, the original kept for the backup,
// and puts them back if the deletion fails.
Win32Error TakeOverAndDelete(CleanupContext& ctx, const std::wstring& path, bool isFolder, EntryKind kind,
                             IOpenEntry* checked) {
  std::unique_ptr<IOpenEntry> entry;
  std::wstring original;
  bool changed = false;
  Win32Error error = OpenAgain(ctx, path, kind, checked, EntryAccess::TakeOver, entry);
  if (error == kErrorAccessDenied) {
    error = TakeOwnership(ctx, path, kind, checked, entry, original);
    changed = !error;
  }
  if (error) return error;
  error = DeleteEntry(ctx, *entry, isFolder, path, changed ? original : std::wstring());
  if (error && changed) PutBackDescriptor(ctx, *entry, entry.get(), path, original);
  return error;
}

// The steps the options ask for, on an entry already found to be the listed one (checked: its
// handle, null where looking at it was denied), then the deletion: taking over through that handle,
// else through one checked again (a link may have come meanwhile).
Win32Error RunToolsAndDelete(CleanupContext& ctx, const std::wstring& path, RemoveOptions options, EntryKind kind,
                             IOpenEntry* checked) {
  if (options.StopService) StopServiceNamedAfter(ctx.os, path);
  if (options.Unregister) RunTool(ctx, L"regsvr32.exe", UnregisterCommand(path));
  if (options.TakeOwnership) return TakeOverAndDelete(ctx, path, options.IsFolder, kind, checked);
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = OpenListedEntry(ctx, path, kind, EntryAccess::Delete, entry)) return error;
  return DeleteEntry(ctx, *entry, options.IsFolder, path);
}

// Whether a path whose entry could not be opened is there all the same. "Not found" answers at
// once, so an absent file costs the open alone.
bool ThereAfterAll(IFileSystem& files, const std::wstring& path, Win32Error openError) {
  if (openError == kErrorFileNotFound || openError == kErrorPathNotFound) return false;
  return files.GetAttributes(path) != kInvalidFileAttributes;
}

// A file in use that is neither read-only nor a link can wait for the restart. A folder waits only
// when all it still holds was left for the restart by this run (an empty one waits for nothing).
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
    if (IsDots(entry.name)) continue;
    if (!ctx.run.ScheduledAtRestart.count(ToUpperAscii(path + L"\\" + entry.name))) return false;
    holdsScheduled = true;
  }
  return holdsScheduled;
}

// The folder holding an entry; a folder named with a closing separator is an entry of its parent.
std::wstring FolderOf(const std::wstring& path) { return FolderOfPath(AsOpened(path)); }

// Windows says a file is in use when a holder shares no deletion, or when it is mapped as an image
// (its NT status; read-only files, which give it too, are told apart by their attribute). A plain
// "access denied" is the file's permissions: a restart would be refused the same.
bool SaysInUse(Win32Error error) { return error == kErrorSharingViolation || error == kStatusCannotDelete; }

// Only the listed entry itself (checked again, as a deletion would be) is left for the restart. A
// deletion left for the restart goes by path while Windows starts, long after any check here: a
// folder on the way that a user can swap for a link by then would send it elsewhere, so nothing
// below a user folder is left for the restart.
bool ScheduleForRestart(CleanupContext& ctx, const std::wstring& path, bool isFolder, Win32Error error) {
  if (error == kErrorNotTheListedEntry || (!isFolder && !SaysInUse(error)) || !CanWaitForRestart(ctx, path, isFolder) ||
      !IsAdministratorsFolderElseSay(ctx, FolderOf(path)))
    return false;
  std::unique_ptr<IOpenEntry> entry;
  if (OpenListedEntry(ctx, path, isFolder ? EntryKind::Folder : EntryKind::File, EntryAccess::Query, entry))
    return false;
  entry.reset();
  if (!ctx.os.files.ScheduleDeleteAtRestart(path)) return false;
  ctx.run.ScheduledAtRestart.insert(ToUpperAscii(path));
  ctx.run.RestartRequired = true;
  ListNotKept(ctx, isFolder ? BackupItemKind::Folder : BackupItemKind::File, path, L"",
              L"left for Windows to delete at the restart");
  return true;
}

// A deletion that left the path in place; error says why (kErrorSharingViolation: in use,
// kErrorNotTheListedEntry: no longer the listed entry, never left for the restart).
void ReportFailedDeletion(CleanupContext& ctx, const std::wstring& path, bool isFolder, Win32Error error) {
  if (ScheduleForRestart(ctx, path, isFolder, error)) {
    ctx.status.PostStatusLine(ctx.run.Preview ? L"Would delete " + path + L" when Windows restarts."
                                              : path + L" will be deleted when Windows restarts.");
    ctx.run.Record(isFolder ? ActionKind::Folder : ActionKind::File, L"delete", path, ActionResult::ScheduledAtRestart,
                   error);
    ++ctx.run.DoneCount;
    return;
  }
  ctx.status.PostStatusLine(ctx.run.Preview ? L"Would fail to delete " + path : L"Deleting " + path + L" failed!");
  ctx.run.Record(isFolder ? ActionKind::Folder : ActionKind::File, L"delete", path, ActionResult::Failed, error);
  ++ctx.run.ErrorCount;
}

// Windows' own files stay whatever the list says: taking one over or deleting it could leave Windows
// unable to start.
bool KeepWindowsFile(CleanupContext& ctx, const std::wstring& path) {
  if (!BelongsToWindows(ctx, path)) return false;
  ctx.status.PostStatusLine(L"Kept " + path + L": it belongs to Windows.");
  ctx.run.SparedForWindows.insert(ToUpperAscii(path));
  return true;
}

void PostAttempt(CleanupContext& ctx, const std::wstring& path) {
  ctx.status.PostStatusLine(ctx.run.Preview ? L"Would delete " + path : L"Deleting " + path + L"...");
}

// The outcome of a deletion tried on an entry that was there.
void CountDeletion(CleanupContext& ctx, const std::wstring& path, bool isFolder, Win32Error error) {
  // Deleted through the handle means gone (another holder may keep the name pending, which reads as
  // absent), so only a failure asks again.
  if (error == kErrorSuccess || ctx.os.files.GetAttributes(path) == kInvalidFileAttributes) {
    ctx.run.Record(isFolder ? ActionKind::Folder : ActionKind::File, L"delete", path, ActionResult::Done);
    ++ctx.run.DoneCount;
    return;
  }
  ReportFailedDeletion(ctx, path, isFolder, error);
}

}  // namespace

void RemoveFile(CleanupContext& ctx, [[maybe_unused]] std::wstring accountName, std::wstring path,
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
  bool openDenied = false;
  if (!error) {
    error = OpenListedEntry(ctx, path, kind, access, entry);
    // Denied by its permissions, not a folder found where a file was listed.
    openDenied =
        error == kErrorAccessDenied && (options.IsFolder || !(files.GetAttributes(path) & kFileAttributeDirectory));
  }
  if (error && !options.IsFolder && !ThereAfterAll(files, path, error)) return;
  if (KeepWindowsFile(ctx, path)) return;
  // Tools load the file or change its permissions by path: only where no user can swap or plant
  // anything. Elsewhere the entry goes through its checked handle alone.
  if (HasTools(options) && !IsAdministratorsFolderElseSay(ctx, FolderOf(path))) {
    options = RemoveOptions{.IsFolder = options.IsFolder};
    openDenied = false;
    if (!error) {
      entry.reset();
      error = OpenListedEntry(ctx, path, kind, EntryAccess::Delete, entry);
    }
  }
  PostAttempt(ctx, path);
  // An entry that even looking at is denied is what taking ownership is for: in an administrators'
  // folder nothing on the way can have been swapped, so its tools run before the checked deletion.
  if (HasTools(options) && (!error || openDenied)) {
    error = RunToolsAndDelete(ctx, path, options, kind, entry.get());
  } else if (!error) {
    error = DeleteEntry(ctx, *entry, options.IsFolder, path);
  }
  entry.reset();  // a deletion takes effect when the handle closes
  CountDeletion(ctx, path, options.IsFolder, error);
}

IOpenEntry* HeldFolder::Acquire(IFileSystem& files, const RunState& run, const std::wstring& path,
                                const std::wstring& lastName) {
  run_ = &run;
  std::wstring folded = ToUpperAscii(path);
  if (folded == folded_) {
    // Once the pinned file is gone the folder may be emptied: a later run in it is pinned anew.
    if (entry_ && !pinned_ && !Pin(path, lastName)) return nullptr;
    return entry_.get();
  }
  Release();
  folded_ = std::move(folded);
  std::unique_ptr<IOpenEntry> entry;
  std::wstring finalPath;
  std::uint32_t attributes = 0;
  const Win32Error error = files.HoldFolder(path, entry);
  absent_ = error == kErrorFileNotFound || error == kErrorPathNotFound;
  if (error || !entry->FinalPath(finalPath) || !FinalPathIsListed(run, finalPath, path) || !entry->Attributes(attributes) ||
      !(attributes & kFileAttributeDirectory) || (attributes & kFileAttributeReparsePoint))
    return nullptr;
  entry_ = std::move(entry);
  if (!Pin(path, lastName)) {
    entry_.reset();
    return nullptr;
  }
  return entry_.get();
}

// The folder may have been emptied and made a link in place between its check and this open, and
// whether a relative open then looks in the folder or follows the link is nowhere promised: the
// pinned file's final path says where it really is.
bool HeldFolder::Pin(const std::wstring& path, const std::wstring& lastName) {
  std::unique_ptr<IOpenEntry> pinned;
  std::wstring finalPath;
  if (entry_->OpenFileInside(lastName, pinned) || !pinned->FinalPath(finalPath) ||
      !FinalPathIsListed(*run_, finalPath, path + L"\\" + lastName))
    return false;
  pinned_ = std::move(pinned);
  pinnedName_ = ToUpperAscii(lastName);
  return true;
}

Win32Error HeldFolder::DeleteInside(CleanupContext& ctx, const std::wstring& name, const std::wstring& path) {
  if (!pinned_ || ToUpperAscii(name) != pinnedName_) {
    if (!KeepsBackup(ctx)) return entry_->DeleteFileInside(name);
    // The open DeleteFileInside makes, kept to move the file (a read-only one stays, as it did).
    std::unique_ptr<IOpenEntry> file;
    if (Win32Error error = entry_->OpenInside(name, EntryKind::File, EntryAccess::Delete, file)) return error;
    return DeleteFileKept(ctx, *file, path);
  }
  const Win32Error error = DeleteFileKept(ctx, *pinned_, path);
  pinned_.reset();  // the deletion takes effect as the handle closes
  pinnedName_.clear();
  return error;
}

bool HeldFolder::Holds(const std::wstring& path) const { return entry_ && ToUpperAscii(path) == folded_; }

void HeldFolder::Release() {
  pinned_.reset();
  pinnedName_.clear();
  entry_.reset();
  folded_.clear();
  absent_ = false;
}

void ReportUnreachableEntry(CleanupContext& ctx, const std::wstring& path, bool isFolder) {
  static constexpr Win32Error kErrorInvalidName = 123;
  static constexpr const wchar_t* kWhy = L": no path reaches a name that ends in a dot or a blank.";
  ctx.status.PostStatusLine((ctx.run.Preview ? L"Would fail to delete " + path : L"Deleting " + path + L" failed") +
                            kWhy);
  ctx.run.Record(isFolder ? ActionKind::Folder : ActionKind::File, L"delete", path, ActionResult::Failed,
                 kErrorInvalidName);
  ++ctx.run.ErrorCount;
}

bool GoesInsideHeldFolder(const std::wstring& path, RemoveOptions options) {
  return !HasTools(options) && !options.IsFolder && IsPlainDrivePath(path) && path.rfind(L'\\') > 2;
}

// The removal pass's steps that delete: here, beside the deletion helpers they share with RemoveFile.

// The handle is still the folder that was checked, whatever has become of its path (a folder made
// a link in place goes as a link).
void RemovalPass::RemoveHeldFolder(const std::wstring& path) {
  const std::uint32_t attributes = ctx_.os.files.GetAttributes(path);
  if (attributes == kInvalidFileAttributes) {
    held_.Release();
    return;
  }
  PostAttempt(ctx_, path);
  const Win32Error error =
      (attributes & kFileAttributeDirectory) ? DeleteEntry(ctx_, *held_.Entry(), true, path) : kErrorAccessDenied;
  held_.Release();  // a deletion takes effect when the handle closes
  CountDeletion(ctx_, path, true, error);
}

void RemovalPass::RemoveListedEntry(const FileListEntry& listed, const std::wstring& lastInRun) {
  const std::wstring& path = listed.path;
  const RemoveOptions options = listed.options;
  const std::size_t slash = path.rfind(L'\\');
  if (options.IsFolder && !HasTools(options) && held_.Holds(path)) {
    RemoveHeldFolder(path);
    return;
  }
  IOpenEntry* folder = nullptr;
  if (options.IsFolder) {
    held_.Release();  // a folder this pass holds would refuse its deletion by path
  } else if (GoesInsideHeldFolder(path, options) && !lastInRun.empty() && !InWindowsTree(ctx_, path)) {
    folder =
        held_.Acquire(ctx_.os.files, ctx_.run, path.substr(0, slash), lastInRun.substr(lastInRun.rfind(L'\\') + 1));
    if (!folder && held_.Absent()) return;  // no folder, so no file in it: silent, as RemoveFile would be
  }
  if (!folder) {
    RemoveFile(ctx_, accountName_, path, options);
    return;
  }
  // The deleting open is the existence test, as the checked open is in RemoveFile.
  const Win32Error error = held_.DeleteInside(ctx_, path.substr(slash + 1), path);
  if (error && !ThereAfterAll(ctx_.os.files, path, error)) return;
  PostAttempt(ctx_, path);
  CountDeletion(ctx_, path, false, error);
}

}  // namespace kdc
