#include "engine/RunBackup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/DriverPackages.h"
#include "engine/FolderTrust.h"
#include "engine/RunReport.h"
#include "engine/WindowsFolders.h"
#include "platform/PathText.h"

namespace kdc {

// The backup being made: the folders it writes into, held for the run, and the manifest so far.
class RunBackup {
 public:
  RunBackup(std::wstring folder, std::unique_ptr<IOpenEntry> runFolder)
      : folder_(std::move(folder)), runFolder_(std::move(runFolder)) {}

  const std::wstring& Folder() const { return folder_; }
  bool Stopped() const { return stopped_; }
  BackupManifest& Manifest() { return manifest_; }
  IOpenEntry& RunFolder() { return *runFolder_; }

  // "files" or "drivers" in the run's folder, made when first needed; null when it cannot be.
  IOpenEntry* Subfolder(std::unique_ptr<IOpenEntry>& held, const wchar_t* name, Win32Error& error) {
    error = kErrorSuccess;
    if (!held) error = runFolder_->CreateFolderInside(name, L"", held);
    return held.get();
  }
  IOpenEntry* Drivers(Win32Error& error) { return Subfolder(drivers_, L"drivers", error); }
  // The folder the next kept file goes into and its name there: "files\<folder>\<n>". A few hundred
  // to a folder: where names are compared without case by reading the folder (Wine on Linux), each
  // new name costs a look through the whole folder.
  IOpenEntry* NextFileSlot(std::wstring& name, std::wstring& stored, Win32Error& error) {
    if (!Subfolder(files_, L"files", error)) return nullptr;
    if (files_made_ % kFilesPerFolder == 0) {
      bucket_.reset();
      bucketName_ = std::to_wstring(files_made_ / kFilesPerFolder + 1);
      if ((error = files_->CreateFolderInside(bucketName_, L"", bucket_))) return nullptr;
    }
    name = std::to_wstring(++files_made_);
    stored = L"files\\" + bucketName_ + L"\\" + name;
    return bucket_.get();
  }
  std::wstring NextPackageName() { return std::to_wstring(++packages_made_); }

  // What follows goes without a copy, and the manifest and report say so.
  void Stop(CleanupContext& ctx, const std::wstring& why) {
    if (stopped_) return;
    stopped_ = true;
    manifest_.complete = false;
    manifest_.incompleteWhy = why;
    ctx.status.PostStatusLine(L"The backup stopped: " + why + L"; what follows is removed without a copy.");
  }

 private:
  std::wstring folder_;
  std::unique_ptr<IOpenEntry> runFolder_;
  static constexpr std::size_t kFilesPerFolder = 64;
  std::unique_ptr<IOpenEntry> files_, bucket_, drivers_;
  std::wstring bucketName_;
  std::size_t files_made_ = 0, packages_made_ = 0;
  bool stopped_ = false;
  BackupManifest manifest_;
};

namespace {

constexpr int kMaxTreeDepth = 16;
constexpr int kAsideNames = 9;  // names tried for a folder moved aside
constexpr std::size_t kReadChunk = 1u << 20;

RunBackup* Keeping(CleanupContext& ctx) {
  RunBackup* backup = ctx.run.Keeper.get();
  return backup && !backup->Stopped() ? backup : nullptr;
}

std::wstring ErrorText(Win32Error error) { return L"error " + ErrorCodeText(error); }

void NoBackup(CleanupContext& ctx, BackupResult result, std::wstring why) {
  ctx.status.ShowStatusLine(L"No backup: " + why + L".");
  ctx.run.Backup.result = result;
  ctx.run.Backup.reason = std::move(why);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return EqualsNoCase(ComparablePathForm(a), ComparablePathForm(b));
}

// One of the cleaner's own folders in parent, made for administrators only when missing. One that
// is there already may have been made by anyone (ProgramData lets users make folders): it must not
// be a link, must be where it should be, and only administrators may change it.
bool OpenOwnFolder(CleanupContext& ctx, IOpenEntry& parent, const std::wstring& path, const std::wstring& finalPath,
                   const std::wstring& name, std::unique_ptr<IOpenEntry>& out, bool& made, std::wstring& why) {
  made = false;
  Win32Error error = parent.CreateFolderInside(name, kBackupFolderSecurity, out);
  if (error == kErrorSuccess) return made = true;
  if (error == kErrorAlreadyExists) error = parent.OpenInside(name, EntryKind::Folder, EntryAccess::Query, out);
  if (error) {
    why = path + L" cannot be opened (" + ErrorText(error) + L")";
    return false;
  }
  std::uint32_t attributes = 0;
  std::wstring opened;
  if (!out->Attributes(attributes) || !(attributes & kFileAttributeDirectory) ||
      (attributes & kFileAttributeReparsePoint)) {
    why = path + L" is a link or no folder";
  } else if (!out->FinalPath(opened) || !SameFolder(opened, finalPath)) {
    why = path + L" is not where it should be";
  } else if (!OnlyTrustedMayChangeAt(ctx, path)) {
    why = L"users other than administrators can change " + path;
  } else {
    return true;
  }
  out.reset();
  return false;
}

// A folder of the cleaner's name that is not its own (any user may make one in ProgramData before the
// first run) is moved aside as it is, through its handle: never followed (a link moves as itself),
// never deleted (it is someone's). The cleaner's own is then made in its place. ProgramData is let
// go first: a rename into a folder is refused while anyone holds it with DELETE access.
bool TakeFolderBack(CleanupContext& ctx, std::unique_ptr<IOpenEntry>& held, const std::wstring& programData,
                    const std::wstring& programDataFinal, std::unique_ptr<IOpenEntry>& cleaner, std::wstring& why) {
  const std::wstring path = JoinPath(programData, kCleanerDataFolder);
  held.reset();
  std::unique_ptr<IOpenEntry> parent, theirs;
  std::wstring opened, aside;
  Win32Error error = ctx.os.files.OpenEntry(programData, EntryKind::Folder, EntryAccess::Query, parent);
  if (!error && (!parent->FinalPath(opened) || !SameFolder(opened, programDataFinal))) error = kErrorNotTheListedEntry;
  if (!error) error = parent->OpenInside(kCleanerDataFolder, EntryKind::Folder, EntryAccess::Delete, theirs);
  for (int tries = 1; !error; ++tries) {
    aside = std::wstring(kCleanerDataFolder) + L" (moved aside " + BackupFolderName(ctx.run.StartedAt) +
            (tries > 1 ? L" " + std::to_wstring(tries) : L"") + L")";
    const Win32Error moved = theirs->MoveInto(*parent, aside);
    if (moved != kErrorAlreadyExists || tries == kAsideNames) {
      error = moved;
      break;
    }
  }
  theirs.reset();
  if (error) {
    why += L", and moving it aside failed (" + ErrorText(error) + L")";
    return false;
  }
  ctx.status.ShowStatusLine(L"Moved " + path + L" aside to " + JoinPath(programData, aside) + L" as it was (" + why +
                            L") and made the cleaner's own folder in its place.");
  bool made = false;
  if (!OpenOwnFolder(ctx, *parent, path, JoinPath(programDataFinal, kCleanerDataFolder), kCleanerDataFolder, cleaner,
                     made, why))
    return false;
  if (made) return true;
  cleaner.reset();
  why = L"someone made " + path + L" again at once";
  return false;
}

// An entry of a held folder and all it holds, content first, each opened relative to its folder as
// itself (a link goes as the link). Listed by path: every folder above is held, so the path leads
// where the handles are.
bool RemoveTreeInside(IFileSystem& files, IOpenEntry& folder, const std::wstring& folderPath, const std::wstring& name,
                      int depth) {
  std::unique_ptr<IOpenEntry> entry;
  std::uint32_t attributes = 0;
  if (folder.OpenInside(name, EntryKind::Folder, EntryAccess::Query, entry) || !entry->Attributes(attributes))
    return false;
  bool emptied = true;
  if ((attributes & kFileAttributeDirectory) && !(attributes & kFileAttributeReparsePoint)) {
    if (depth == kMaxTreeDepth) return false;
    std::vector<FindEntry> entries;
    const std::wstring path = folderPath + L"\\" + name;
    files.FindEntries(path + L"\\*", entries);
    for (const auto& child : entries)
      if (!IsDots(child.name)) emptied = RemoveTreeInside(files, *entry, path, child.name, depth + 1) && emptied;
  }
  entry.reset();
  if (!emptied || folder.OpenInside(name, EntryKind::Folder, EntryAccess::Delete, entry)) return false;
  return entry->Delete() == kErrorSuccess;
}

// The newest kBackupsKept - 1 backups stay beside the one this run makes; older ones go.
void RemoveOldBackups(CleanupContext& ctx, IOpenEntry& backups, const std::wstring& backupsPath) {
  std::vector<FindEntry> entries;
  if (!ctx.os.files.FindEntries(backupsPath + L"\\*", entries)) return;
  std::vector<std::wstring> names;
  for (const auto& entry : entries)
    if (IsBackupFolderName(entry.name) && (entry.attributes & kFileAttributeDirectory) &&
        !(entry.attributes & kFileAttributeReparsePoint))
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  if (names.size() < kBackupsKept) return;
  names.resize(names.size() - (kBackupsKept - 1));
  for (const auto& name : names)
    if (!RemoveTreeInside(ctx.os.files, backups, backupsPath, name, 0))
      ctx.status.ShowStatusLine(L"Could not remove the old backup " + backupsPath + L"\\" + name + L".");
}

// The size of a file, opened as itself; 0 when it cannot be told.
std::uint64_t FileBytes(IFileSystem& files, const std::wstring& path) {
  std::unique_ptr<IOpenEntry> entry;
  EntryInfo info;
  return files.OpenEntry(path, EntryKind::File, EntryAccess::Query, entry) == kErrorSuccess && entry->Info(info)
             ? info.size
             : 0;
}

std::uint64_t FolderBytes(IFileSystem& files, const std::wstring& folder, int depth) {
  std::vector<FindEntry> entries;
  std::uint64_t bytes = 0;
  if (depth == kMaxTreeDepth || !files.FindEntries(folder + L"\\*", entries)) return 0;
  for (const auto& entry : entries) {
    if (IsDots(entry.name) || (entry.attributes & kFileAttributeReparsePoint)) continue;
    const std::wstring path = folder + L"\\" + entry.name;
    bytes +=
        (entry.attributes & kFileAttributeDirectory) ? FolderBytes(files, path, depth + 1) : FileBytes(files, path);
  }
  return bytes;
}

std::wstring FolderOfPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// What the backup will take on the system drive: the maker's driver packages' store folders, which
// are copied, and a margin. Files on the same volume move and take nothing.
std::uint64_t ExpectedBytes(CleanupContext& ctx) {
  std::uint64_t bytes = kBackupMarginBytes;
  for (const auto& package : FindMakersDriverPackages(ctx, false)) {
    std::wstring storeInf;
    if (ctx.os.driverStore.DriverStoreLocation(package.path, storeInf))
      bytes += FolderBytes(ctx.os.files, FolderOfPath(storeInf), 0);
  }
  return bytes;
}

std::wstring Megabytes(std::uint64_t bytes) { return std::to_wstring((bytes + (1u << 20) - 1) >> 20) + L" MB"; }

bool MakeBackupFolders(CleanupContext& ctx, std::wstring& folder, std::unique_ptr<IOpenEntry>& runFolder,
                       std::wstring& why, BackupResult& result) {
  result = BackupResult::Failed;
  std::wstring programData, programDataFinal;
  std::unique_ptr<IOpenEntry> held, cleaner, backups;
  if (!GetShellFolder(ctx.os.folders, ShellFolder::CommonAppData, programData) ||
      ctx.os.files.FolderFinalPath(programData, programDataFinal) || ctx.os.files.HoldFolder(programData, held)) {
    why = L"the ProgramData folder cannot be opened";
    return false;
  }
  const std::wstring cleanerPath = programData + L"\\" + kCleanerDataFolder;
  const std::wstring cleanerFinal = programDataFinal + L"\\" + kCleanerDataFolder;
  const std::wstring backupsPath = cleanerPath + L"\\" + kBackupsFolder;
  bool made = false;
  if ((!OpenOwnFolder(ctx, *held, cleanerPath, cleanerFinal, kCleanerDataFolder, cleaner, made, why) &&
       !TakeFolderBack(ctx, held, programData, programDataFinal, cleaner, why)) ||
      !OpenOwnFolder(ctx, *cleaner, backupsPath, cleanerFinal + L"\\" + kBackupsFolder, kBackupsFolder, backups, made,
                     why))
    return false;
  held.reset();  // ProgramData itself is held no longer than needed
  if (!made) RemoveOldBackups(ctx, *backups, backupsPath);

  std::uint64_t free = 0;
  const std::uint64_t needed = ExpectedBytes(ctx);
  if (ctx.os.files.FreeBytes(backupsPath, free) && free < needed) {
    why = L"the system drive has " + Megabytes(free) + L" free and the backup needs " + Megabytes(needed);
    result = BackupResult::Skipped;
    return false;
  }
  const std::wstring name = BackupFolderName(ctx.run.StartedAt);
  folder = backupsPath + L"\\" + name;
  if (Win32Error error = backups->CreateFolderInside(name, kBackupFolderSecurity, runFolder)) {
    why = folder + L" cannot be made (" + ErrorText(error) + L")";
    return false;
  }
  return true;
}

// An entry's attributes, times and size, as the manifest lists them.
BackupItem DescribeEntry(BackupItemKind kind, const std::wstring& path, const EntryInfo& info) {
  BackupItem item;
  item.kind = kind;
  item.place = path;
  item.attributes = info.attributes;
  item.created = info.created, item.accessed = info.accessed, item.written = info.written;
  item.size = kind == BackupItemKind::File ? info.size : 0;
  return item;
}

// Takes back a copy whose original stayed.
void RemoveCopy(IOpenEntry& folder, const std::wstring& name) {
  std::unique_ptr<IOpenEntry> copy;
  if (folder.OpenInside(name, EntryKind::File, EntryAccess::Delete, copy) == kErrorSuccess) copy->Delete();
}

std::wstring WhyNotKept(Win32Error error) {
  return error == kErrorDiskFull ? std::wstring(L"the disk is full")
                                 : L"a file could not be kept (" + ErrorText(error) + L")";
}

bool ReadWholeFile(IFileSystem& files, const std::wstring& path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::vector<std::uint8_t> chunk;
  do {
    if (!files.ReadBytes(path, bytes.size(), kReadChunk, chunk)) return false;
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  } while (chunk.size() == kReadChunk);
  return true;
}

// A driver-store folder (only administrators can change it) copied into a new folder of the
// backup; links in it are not followed.
Win32Error CopyFolderInto(IFileSystem& files, const std::wstring& from, IOpenEntry& to, int depth) {
  std::vector<FindEntry> entries;
  if (depth == kMaxTreeDepth) return kErrorSuccess;
  if (Win32Error error = files.ListEntries(from + L"\\*", entries)) return error;
  for (const auto& entry : entries) {
    if (IsDots(entry.name) || (entry.attributes & kFileAttributeReparsePoint)) continue;
    const std::wstring path = from + L"\\" + entry.name;
    Win32Error error = kErrorSuccess;
    if (entry.attributes & kFileAttributeDirectory) {
      std::unique_ptr<IOpenEntry> sub;
      error = to.CreateFolderInside(entry.name, L"", sub);
      if (!error) error = CopyFolderInto(files, path, *sub, depth + 1);
    } else {
      std::vector<std::uint8_t> bytes;
      error = ReadWholeFile(files, path, bytes) ? to.WriteNewFileInside(entry.name, bytes) : kErrorAccessDenied;
    }
    if (error) return error;
  }
  return kErrorSuccess;
}

std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::wstring BackupFolderName(std::chrono::system_clock::time_point startedAt) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(startedAt);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return WideAscii(text);
}

bool IsBackupFolderName(const std::wstring& name) {
  if (name.size() != 15 || name[8] != L'-') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != 8 && (name[i] < L'0' || name[i] > L'9')) return false;
  return true;
}

void BeginBackup(CleanupContext& ctx) {
  if (ctx.run.BackupAsked == BackupChoice::NotAsked) return;
  if (ctx.run.Preview) {
    ctx.run.Backup = {BackupResult::Skipped, L"", L"preview"};
    return;
  }
  if (ctx.run.BackupAsked == BackupChoice::Skip) return NoBackup(ctx, BackupResult::Skipped, L"/nobackup was given");
  std::wstring folder, why;
  std::unique_ptr<IOpenEntry> runFolder;
  BackupResult result;
  if (!MakeBackupFolders(ctx, folder, runFolder, why, result)) return NoBackup(ctx, result, why);
  ctx.run.Keeper = std::make_shared<RunBackup>(folder, std::move(runFolder));
  ctx.run.Keeper->Manifest().startedAt = WideAscii(IsoUtcTime(ctx.run.StartedAt));
  const std::vector<std::wstring> names = ctx.os.processes.ComputerNames();
  if (!names.empty()) ctx.run.Keeper->Manifest().computer = names.front();
  ctx.run.Backup = {BackupResult::Made, folder, L""};
  ctx.status.ShowStatusLine(L"Backup of this run: " + folder);
}

void FinishBackup(CleanupContext& ctx) {
  std::shared_ptr<RunBackup> backup = std::move(ctx.run.Keeper);
  if (!backup) return;
  const std::string json = WriteBackupManifest(backup->Manifest());
  const Win32Error error =
      backup->RunFolder().WriteNewFileInside(kBackupManifestName, std::vector<std::uint8_t>(json.begin(), json.end()));
  if (error) {
    ctx.run.Backup.result = BackupResult::Failed;
    ctx.run.Backup.reason = L"its manifest could not be written (" + ErrorText(error) + L")";
    ctx.status.QueueStatusLine(L"The backup failed: " + ctx.run.Backup.reason + L".");
  } else if (backup->Stopped()) {
    ctx.run.Backup.result = BackupResult::Incomplete;
    ctx.run.Backup.reason = backup->Manifest().incompleteWhy;
  }
}

void WeighFilesToCopy(CleanupContext& ctx, const std::vector<std::wstring>& paths) {
  RunBackup* backup = Keeping(ctx);
  if (!backup) return;
  const std::wstring drive = ToUpperAscii(backup->Folder().substr(0, 2));
  std::uint64_t bytes = 0, free = 0;
  for (const auto& path : paths)
    if (ToUpperAscii(path.substr(0, 2)) != drive) bytes += FileBytes(ctx.os.files, path);
  if (bytes && ctx.os.files.FreeBytes(backup->Folder(), free) && free < bytes + kBackupMarginBytes)
    backup->Stop(ctx, L"the system drive has " + Megabytes(free) + L" free and the files on other volumes need " +
                          Megabytes(bytes + kBackupMarginBytes));
}

bool KeepsBackup(CleanupContext& ctx) { return Keeping(ctx) != nullptr; }

Win32Error DeleteFileKept(CleanupContext& ctx, IOpenEntry& file, const std::wstring& path) {
  RunBackup* backup = Keeping(ctx);
  EntryInfo info;
  // DeleteFileW refuses a read-only file and a rename would not: it stays, as it did without a backup.
  if (!backup || !file.Info(info) || (info.attributes & kFileAttributeReadOnly)) return file.Delete();
  const std::uint32_t attributes = info.attributes;
  // A moved file takes its descriptor along; it is read only for a copy (under Wine the read costs
  // about what the rename does).
  BackupItem item = DescribeEntry(BackupItemKind::File, path, info);
  Win32Error error = kErrorSuccess;
  std::wstring name, stored;
  IOpenEntry* files = backup->NextFileSlot(name, stored, error);
  if (!files) {
    backup->Stop(ctx, L"its files folder cannot be made (" + ErrorText(error) + L")");
    return file.Delete();
  }
  error = file.MoveInto(*files, name);
  if (error == kErrorNotSameDevice && (attributes & kFileAttributeReparsePoint)) {
    // A link is kept as itself or not at all: a copy would be of where it leads.
    const Win32Error deleted = file.Delete();
    if (!deleted) ListNotKept(ctx, BackupItemKind::File, path, L"", L"a link on another volume is not copied");
    return deleted;
  }
  if (error == kErrorNotSameDevice) {
    if (!file.SecurityText(item.security)) item.security.clear();
    error = file.CopyInto(*files, name);
    if (!error) {
      if (const Win32Error deleted = file.Delete()) {
        RemoveCopy(*files, name);
        return deleted;
      }
    }
  }
  if (error) {
    backup->Stop(ctx, WhyNotKept(error));
    return file.Delete();
  }
  item.stored = std::move(stored);
  backup->Manifest().items.push_back(std::move(item));
  return kErrorSuccess;
}

std::optional<BackupItem> ReadFolderForBackup(CleanupContext& ctx, IOpenEntry& folder, const std::wstring& path) {
  if (!Keeping(ctx)) return std::nullopt;
  EntryInfo info;
  if (!folder.Info(info)) info = {};
  BackupItem item = DescribeEntry(BackupItemKind::Folder, path, info);
  if (!folder.SecurityText(item.security)) item.security.clear();
  if (item.attributes & kFileAttributeReparsePoint) {
    // Where a junction led is not recorded: a plain folder put back in its place would be another thing.
    item.restorable = false;
    item.why = L"a link is not kept";
  }
  return item;
}

// Read while the backup was kept, so listed even when it has stopped since.
void ListRemoved(CleanupContext& ctx, std::optional<BackupItem> item) {
  if (RunBackup* backup = ctx.run.Keeper.get(); backup && item) backup->Manifest().items.push_back(std::move(*item));
}

bool ReadKeyForBackup(CleanupContext& ctx, IRegKey& key, const std::wstring& fullPath, std::optional<BackupItem>& item,
                      Win32Error& error) {
  item.reset();
  error = kErrorSuccess;
  if (!Keeping(ctx)) return true;
  BackupItem read;
  read.kind = BackupItemKind::RegistryKey;
  read.place = fullPath;
  for (std::uint32_t index = 0;; ++index) {
    BackedUpValue value;
    error = key.EnumValue(index, value.name, value.type, value.data);
    if (error == kErrorNoMoreItems) break;
    if (error) return false;
    read.values.push_back(std::move(value));
  }
  error = kErrorSuccess;
  item = std::move(read);
  return true;
}

std::optional<BackupItem> CopyDriverPackage(CleanupContext& ctx, const DriverPackage& package) {
  RunBackup* backup = Keeping(ctx);
  if (!backup) return std::nullopt;
  BackupItem item;
  item.kind = BackupItemKind::DriverPackage;
  item.place = package.path;
  item.name = package.originalName;
  std::wstring storeInf;
  if (!ctx.os.driverStore.DriverStoreLocation(package.path, storeInf)) {
    item.restorable = false;
    item.why = L"its driver-store folder cannot be found";
    return item;
  }
  Win32Error error = kErrorSuccess;
  IOpenEntry* drivers = backup->Drivers(error);
  std::unique_ptr<IOpenEntry> copy;
  const std::wstring name = backup->NextPackageName();
  if (drivers) error = drivers->CreateFolderInside(name, L"", copy);
  if (!error) error = CopyFolderInto(ctx.os.files, FolderOfPath(storeInf), *copy, 0);
  if (error) {
    backup->Stop(ctx, error == kErrorDiskFull ? std::wstring(L"the disk is full")
                                              : L"a driver package could not be copied (" + ErrorText(error) + L")");
    item.restorable = false;
    item.why = L"the backup stopped before it";
    return item;
  }
  item.stored = L"drivers\\" + name + L"\\" + storeInf.substr(storeInf.rfind(L'\\') + 1);
  return item;
}

void ListNotKept(CleanupContext& ctx, BackupItemKind kind, const std::wstring& place, const std::wstring& name,
                 const std::wstring& why) {
  RunBackup* backup = ctx.run.Keeper.get();  // listed even after a stop: it was never to be kept
  if (!backup) return;
  BackupItem item;
  item.kind = kind;
  item.place = place;
  item.name = name;
  item.restorable = false;
  item.why = why;
  backup->Manifest().items.push_back(std::move(item));
}

}  // namespace kdc
