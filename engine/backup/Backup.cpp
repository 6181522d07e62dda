#include "engine/backup/Backup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/backup/Journal.h"
#include "engine/formats/Encoding.h"
#include "engine/safety/FolderTrust.h"
#include "engine/safety/WindowsFolders.h"
#include "platform/PathText.h"

namespace kdc {

// The backup being made: the folders it writes into, held for the run, and its journal, into which
// each item is written before it leaves its place.
class RunBackup {
 public:
  RunBackup(std::wstring folder, std::unique_ptr<IOpenEntry> runFolder, std::unique_ptr<IOpenEntry> journal,
            std::uint64_t journalBytes)
      : folder_(std::move(folder)),
        runFolder_(std::move(runFolder)),
        journal_(std::move(journal)),
        journalAt_(journalBytes) {}

  const std::wstring& Folder() const { return folder_; }
  bool Stopped() const { return stopped_; }
  const std::wstring& StoppedWhy() const { return stoppedWhy_; }
  IOpenEntry& RunFolder() { return *runFolder_; }

  // "files", "drivers" or "values" in the run's folder, made when first needed; null when it cannot be.
  IOpenEntry* Subfolder(std::unique_ptr<IOpenEntry>& held, const wchar_t* name, Win32Error& error) {
    error = kErrorSuccess;
    if (!held) error = runFolder_->CreateFolderInside(name, L"", held);
    return held.get();
  }
  IOpenEntry* Drivers(Win32Error& error) { return Subfolder(drivers_, L"drivers", error); }
  IOpenEntry* Values(Win32Error& error) { return Subfolder(values_, L"values", error); }
  // The folder the next kept file goes into, and its number: it is "files\<folder>\<n>".
  IOpenEntry* NextFileSlot(std::uint64_t& number, Win32Error& error) {
    if (!Subfolder(files_, L"files", error)) return nullptr;
    if (filesMade_ % kKeptFilesPerFolder == 0) {
      bucket_.reset();
      const std::wstring bucketName = std::to_wstring(filesMade_ / kKeptFilesPerFolder + 1);
      if ((error = files_->CreateFolderInside(bucketName, L"", bucket_))) return nullptr;
    }
    number = ++filesMade_;
    return bucket_.get();
  }
  std::uint64_t NextPackage() { return ++packagesMade_; }
  std::uint64_t NextItem() { return ++itemsMade_; }
  // Where the next line begins in the journal.
  std::uint64_t JournalAt() const { return journalAt_; }

  // A line into the journal; durable: on the disk before this returns, with every line before it.
  // Lines that need not be durable yet wait in a small buffer.
  Win32Error Write(const std::string& line, bool durable) {
    pending_ += line;
    journalAt_ += line.size();
    if (!durable && pending_.size() < kPendingBytes) return kErrorSuccess;
    const std::string out = std::move(pending_);
    pending_.clear();
    if (!out.empty())
      if (Win32Error error = journal_->Append(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())) {
        if (owed_) aheadLost_ = error;
        return error;
      }
    if (!durable) return kErrorSuccess;
    if (Win32Error error = journal_->Flush()) return error;
    owed_ = false;
    return kErrorSuccess;
  }
  // An item's line written ahead of its removal: durable only with MakeDurable (or the next durable
  // line), so that a group of items costs one flush.
  Win32Error WriteAhead(const std::string& line) {
    owed_ = true;
    return Write(line, false);
  }
  Win32Error MakeDurable() {
    if (aheadLost_) return aheadLost_;  // no later flush brings back a line that never reached the file
    return owed_ ? Write("", true) : kErrorSuccess;
  }

  // What follows goes without a copy, and the journal and report say so.
  void Stop(CleanupContext& ctx, const std::wstring& why) {
    if (stopped_) return;
    stopped_ = true;
    stoppedWhy_ = why;
    Write(JournalStopped(why), true);  // should the journal itself be what failed, the report says it
    ctx.status.PostStatusLine(L"The backup stopped: " + why + L"; what follows is removed without a copy.");
  }

  // Bytes the backup is about to write that the free space has not been weighed against yet; true
  // while the drive keeps the margin beside them.
  bool RoomFor(IFileSystem& files, std::uint64_t bytes, std::uint64_t& free) {
    unweighed_ += bytes;
    if (unweighed_ < kWeighEvery && bytes < kWeighEvery) return true;
    const std::uint64_t needed = unweighed_ + kBackupMarginBytes;
    unweighed_ = 0;
    return !files.FreeBytes(folder_, free) || free >= needed;
  }

 private:
  static constexpr std::size_t kPendingBytes = 64u << 10;
  static constexpr std::uint64_t kWeighEvery = 16u << 20;
  std::wstring folder_;
  std::unique_ptr<IOpenEntry> runFolder_, journal_;
  std::unique_ptr<IOpenEntry> files_, bucket_, drivers_, values_;
  std::uint64_t filesMade_ = 0, packagesMade_ = 0, itemsMade_ = 0;
  std::uint64_t journalAt_, unweighed_ = 0;
  std::string pending_;
  bool owed_ = false;                     // lines written ahead are not on the disk yet
  Win32Error aheadLost_ = kErrorSuccess;  // why lines written ahead did not reach the file
  bool stopped_ = false;
  std::wstring stoppedWhy_;
};

namespace {

constexpr int kMaxTreeDepth = 16;
constexpr int kAsideNames = 9;  // names tried for a folder moved aside
constexpr std::size_t kReadChunk = 1u << 20;

RunBackup* Keeping(CleanupContext& ctx) {
  RunBackup* backup = ctx.run.Keeper.get();
  return backup && !backup->Stopped() ? backup : nullptr;
}

void NoBackup(CleanupContext& ctx, BackupResult result, std::wstring why) {
  ctx.status.ShowStatusLine(L"No backup: " + why + L".");
  ctx.run.Backup.result = result;
  ctx.run.Backup.reason = std::move(why);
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
    why = path + L" cannot be opened (" + ErrorNumber(error) + L")";
    return false;
  }
  std::uint32_t attributes = 0;
  std::wstring opened;
  if (!out->Attributes(attributes) || !(attributes & kFileAttributeDirectory) ||
      (attributes & kFileAttributeReparsePoint)) {
    why = path + L" is a link or no folder";
  } else if (!out->FinalPath(opened) || !SamePathText(opened, finalPath)) {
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
  if (!error && (!parent->FinalPath(opened) || !SamePathText(opened, programDataFinal))) error = kErrorNotTheListedEntry;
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
    why += L", and moving it aside failed (" + ErrorNumber(error) + L")";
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

// The size of a file, opened as itself; 0 when it cannot be told.
std::uint64_t FileBytes(IFileSystem& files, const std::wstring& path) {
  std::unique_ptr<IOpenEntry> entry;
  EntryInfo info;
  return files.OpenEntry(path, EntryKind::File, EntryAccess::Query, entry) == kErrorSuccess && entry->Info(info)
             ? info.size
             : 0;
}

// Whether the run of a backup folder reached its end: its journal's last line says so, or it has the
// manifest that runs before the journal wrote at their end.
bool IsFinishedBackup(IFileSystem& files, const std::wstring& folder) {
  if (files.GetAttributes(folder + L"\\" + kBackupManifestName) != kInvalidFileAttributes) return true;
  const std::wstring journal = folder + L"\\" + kBackupJournalName;
  const std::string end = JournalEnd();
  const std::uint64_t size = FileBytes(files, journal);
  std::vector<std::uint8_t> tail;
  return size >= end.size() && files.ReadBytes(journal, size - end.size(), end.size(), tail) &&
         std::string(tail.begin(), tail.end()) == end;
}

// The newest kBackupsKept - 1 finished backups stay beside the one this run makes; older finished
// ones go. A backup of a run that did not finish holds what that run removed and stays.
void RemoveOldBackups(CleanupContext& ctx, IOpenEntry& backups, const std::wstring& backupsPath) {
  std::vector<FindEntry> entries;
  if (!ctx.os.files.FindEntries(backupsPath + L"\\*", entries)) return;
  std::vector<std::wstring> names;
  for (const auto& entry : entries)
    if (IsBackupFolderName(entry.name) && (entry.attributes & kFileAttributeDirectory) &&
        !(entry.attributes & kFileAttributeReparsePoint) &&
        IsFinishedBackup(ctx.os.files, backupsPath + L"\\" + entry.name))
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  if (names.size() < kBackupsKept) return;
  names.resize(names.size() - (kBackupsKept - 1));
  for (const auto& name : names)
    if (!RemoveTreeInside(ctx.os.files, backups, backupsPath, name, 0))
      ctx.status.ShowStatusLine(L"Could not remove the old backup " + backupsPath + L"\\" + name + L".");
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

// What the backup will take on the system drive: the maker's driver packages' store folders, which
// are copied, and a margin. Files on the same volume move and take nothing.
std::uint64_t ExpectedBytes(CleanupContext& ctx, const std::vector<std::wstring>& packageInfs) {
  std::uint64_t bytes = kBackupMarginBytes;
  for (const auto& inf : packageInfs) {
    std::wstring storeInf;
    if (ctx.os.driverStore.DriverStoreLocation(inf, storeInf))
      bytes += FolderBytes(ctx.os.files, FolderOfPath(storeInf), 0);
  }
  return bytes;
}

std::wstring Megabytes(std::uint64_t bytes) { return std::to_wstring((bytes + (1u << 20) - 1) >> 20) + L" MB"; }

}  // namespace

bool OpenCleanerFolder(CleanupContext& ctx, const std::wstring& name, std::wstring& path,
                       std::unique_ptr<IOpenEntry>& out, bool& made, std::wstring& why, bool takeBack) {
  std::wstring programData, programDataFinal;
  std::unique_ptr<IOpenEntry> held, cleaner;
  if (!GetShellFolder(ctx.os.folders, ShellFolder::CommonAppData, programData) ||
      ctx.os.files.FolderFinalPath(programData, programDataFinal) || ctx.os.files.HoldFolder(programData, held)) {
    why = L"the ProgramData folder cannot be opened";
    return false;
  }
  const std::wstring cleanerPath = programData + L"\\" + kCleanerDataFolder;
  const std::wstring cleanerFinal = programDataFinal + L"\\" + kCleanerDataFolder;
  path = cleanerPath + L"\\" + name;
  if (!OpenOwnFolder(ctx, *held, cleanerPath, cleanerFinal, kCleanerDataFolder, cleaner, made, why) &&
      (!takeBack || !TakeFolderBack(ctx, held, programData, programDataFinal, cleaner, why)))
    return false;
  held.reset();  // ProgramData itself is held no longer than needed
  return OpenOwnFolder(ctx, *cleaner, path, cleanerFinal + L"\\" + name, name, out, made, why);
}

namespace {

bool MakeBackupFolders(CleanupContext& ctx, std::wstring& folder, std::unique_ptr<IOpenEntry>& runFolder,
                       std::wstring& why, BackupResult& result) {
  result = BackupResult::Failed;
  std::unique_ptr<IOpenEntry> backups;
  std::wstring backupsPath;
  bool made = false;
  if (!OpenCleanerFolder(ctx, kBackupsFolder, backupsPath, backups, made, why, true)) return false;
  if (!made) RemoveOldBackups(ctx, *backups, backupsPath);

  // The margin only: what the driver packages take is weighed on the worker (WeighBackup).
  std::uint64_t free = 0;
  const std::uint64_t needed = kBackupMarginBytes;
  if (ctx.os.files.FreeBytes(backupsPath, free) && free < needed) {
    why = L"the system drive has " + Megabytes(free) + L" free and the backup needs " + Megabytes(needed);
    result = BackupResult::Skipped;
    return false;
  }
  const std::wstring name = BackupFolderName(ctx.run.StartedAt);
  folder = backupsPath + L"\\" + name;
  if (Win32Error error = backups->CreateFolderInside(name, kBackupFolderSecurity, runFolder)) {
    why = folder + L" cannot be made (" + ErrorNumber(error) + L")";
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
                                 : L"a file could not be kept (" + ErrorNumber(error) + L")";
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

std::wstring JournalWhy(Win32Error error) {
  return error == kErrorDiskFull ? std::wstring(L"the disk is full")
                                 : L"its journal cannot be written (" + ErrorNumber(error) + L")";
}

// The item into the journal, on the disk before the caller changes anything (a number is given it
// when it has none); false, and the backup stopped, when it cannot be written. Written ahead, it is
// on the disk only after MakeKeptDurable, which the caller owes before the item is removed.
bool WriteIntent(CleanupContext& ctx, RunBackup& backup, BackupItem& item, bool ahead = false) {
  if (!item.number) item.number = backup.NextItem();
  const std::string line = JournalItem(item);
  if (Win32Error error = ahead ? backup.WriteAhead(line) : backup.Write(line, true)) {
    backup.Stop(ctx, JournalWhy(error));
    return false;
  }
  return true;
}

// Written with the next durable line: until then a restore looks where the item is.
void WriteOutcome(RunBackup& backup, std::uint64_t number, bool kept) {
  backup.Write(JournalOutcome(number, kept), false);
}

// One value of a key: its line to the journal, with its data when small, else its data appended
// to the key's values file (made at the first such value). Memory holds this one value only.
Win32Error KeepValue(CleanupContext& ctx, RunBackup& backup, const BackupItem& key, const BackedUpValue& value,
                     std::unique_ptr<IOpenEntry>& data, std::wstring& why) {
  Win32Error error = kErrorSuccess;
  std::uint64_t free = 0;
  if (!backup.RoomFor(ctx.os.files, value.data.size(), free)) {
    why = L"the system drive has " + Megabytes(free) + L" free, too little for the registry's data";
    return kErrorDiskFull;
  }
  const bool inLine = value.data.size() <= kValueBytesInJournal;
  if (!inLine && !data) {
    IOpenEntry* values = backup.Values(error);
    if (values) error = values->CreateFileInside(std::to_wstring(key.number), data);
  }
  if (!error && !inLine) error = data->Append(value.data.data(), value.data.size());
  if (!error)
    error = backup.Write(
        JournalValue(key.number, value.name, value.type, value.data.size(), inLine ? &value.data : nullptr), false);
  if (error)
    why = error == kErrorDiskFull ? std::wstring(L"the disk is full")
                                  : L"a registry key could not be kept (" + ErrorNumber(error) + L")";
  return error;
}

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
  std::unique_ptr<IOpenEntry> runFolder, journal;
  BackupResult result;
  if (!MakeBackupFolders(ctx, folder, runFolder, why, result)) return NoBackup(ctx, result, why);
  // The journal's first line is on the disk before the run changes anything.
  const std::vector<std::wstring> names = ctx.os.processes.ComputerNames();
  const std::string header =
      JournalHeader(WideAscii(IsoUtcTime(ctx.run.StartedAt)), names.empty() ? std::wstring() : names.front());
  Win32Error error = runFolder->CreateFileInside(kBackupJournalName, journal);
  if (!error) error = journal->Append(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
  if (!error) error = journal->Flush();
  if (error)
    return NoBackup(ctx, BackupResult::Failed,
                    L"its journal cannot be written in " + folder + L" (" + ErrorNumber(error) + L")");
  ctx.run.Keeper = std::make_shared<RunBackup>(folder, std::move(runFolder), std::move(journal), header.size());
  ctx.run.Backup = {BackupResult::Made, folder, L""};
  ctx.status.ShowStatusLine(L"Backup of this run: " + folder);
}

void WeighBackup(CleanupContext& ctx, const std::function<std::vector<std::wstring>()>& findPackageInfs) {
  RunBackup* backup = Keeping(ctx);
  if (!backup) return;
  std::uint64_t free = 0;
  const std::uint64_t needed = ExpectedBytes(ctx, findPackageInfs());
  if (ctx.os.files.FreeBytes(backup->Folder(), free) && free < needed)
    backup->Stop(ctx, L"the system drive has " + Megabytes(free) + L" free and the backup needs " + Megabytes(needed));
}

void FinishBackup(CleanupContext& ctx) {
  std::shared_ptr<RunBackup> backup = std::move(ctx.run.Keeper);
  if (!backup) return;
  if (const Win32Error error = backup->Write(JournalEnd(), true)) {
    ctx.run.Backup.result = BackupResult::Failed;
    ctx.run.Backup.reason = L"its journal could not be closed (" + ErrorNumber(error) + L")";
    ctx.status.QueueStatusLine(L"The backup failed: " + ctx.run.Backup.reason + L".");
  } else if (backup->Stopped()) {
    ctx.run.Backup.result = BackupResult::Incomplete;
    ctx.run.Backup.reason = backup->StoppedWhy();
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

Win32Error DeleteFileKept(CleanupContext& ctx, IOpenEntry& file, const std::wstring& path,
                          const std::wstring& security) {
  RunBackup* backup = Keeping(ctx);
  EntryInfo info;
  // DeleteFileW refuses a read-only file and a rename would not: it stays, as it did without a backup.
  if (!backup || !file.Info(info) || (info.attributes & kFileAttributeReadOnly)) return file.Delete();
  const std::uint32_t attributes = info.attributes;
  // A moved file takes its descriptor along; it is read only for a copy (under Wine the read costs
  // about what the rename does).
  BackupItem item = DescribeEntry(BackupItemKind::File, path, info);
  item.security = security;
  Win32Error error = kErrorSuccess;
  IOpenEntry* files = backup->NextFileSlot(item.kept, error);
  if (!files) {
    backup->Stop(ctx, L"its files folder cannot be made (" + ErrorNumber(error) + L")");
    return file.Delete();
  }
  const std::wstring name = std::to_wstring(item.kept);
  if (!WriteIntent(ctx, *backup, item)) return file.Delete();
  error = file.MoveInto(*files, name);
  if (error == kErrorNotSameDevice) {
    WriteOutcome(*backup, item.number, false);  // it stayed; the copy is an item of its own
    if (attributes & kFileAttributeReparsePoint) {
      // A link is kept as itself or not at all: a copy would be of where it leads.
      const Win32Error deleted = file.Delete();
      if (!deleted) ListNotKept(ctx, BackupItemKind::File, path, L"", L"a link on another volume is not copied");
      return deleted;
    }
    if (security.empty() && !file.SecurityText(item.security)) item.security.clear();
    item.number = 0;
    if (!WriteIntent(ctx, *backup, item)) return file.Delete();
    error = file.CopyInto(*files, name);
    if (!error) {
      if (const Win32Error deleted = file.Delete()) {
        RemoveCopy(*files, name);
        WriteOutcome(*backup, item.number, false);
        return deleted;
      }
    }
  }
  if (error) {
    WriteOutcome(*backup, item.number, false);
    backup->Stop(ctx, WhyNotKept(error));
    return file.Delete();
  }
  WriteOutcome(*backup, item.number, true);
  return kErrorSuccess;
}

KeptItem ReadFolderForBackup(CleanupContext& ctx, IOpenEntry& folder, const std::wstring& path,
                             const std::wstring& security) {
  KeptItem kept{.kind = BackupItemKind::Folder, .place = path, .name = {}, .number = 0, .why = {}};
  RunBackup* backup = Keeping(ctx);
  if (!backup) return kept;
  EntryInfo info;
  if (!folder.Info(info)) info = {};
  BackupItem item = DescribeEntry(BackupItemKind::Folder, path, info);
  // Where a junction led is not recorded: a plain folder put back in its place would be another thing.
  if (item.attributes & kFileAttributeReparsePoint) {
    kept.why = L"a link is not kept";
    return kept;
  }
  item.security = security;
  if (security.empty() && !folder.SecurityText(item.security)) item.security.clear();
  if (WriteIntent(ctx, *backup, item)) kept.number = item.number;
  return kept;
}

// Read while the backup was kept, so listed even when it has stopped since.
void ListOutcome(CleanupContext& ctx, const KeptItem& kept, bool removed) {
  RunBackup* backup = ctx.run.Keeper.get();
  if (!backup) return;
  if (kept.number)
    WriteOutcome(*backup, kept.number, removed);
  else if (removed && !kept.why.empty())
    ListNotKept(ctx, kept.kind, kept.place, kept.name, kept.why);
}

bool ReadKeyForBackup(CleanupContext& ctx, IRegKey& key, const std::wstring& fullPath, KeptItem& kept,
                      Win32Error& error, bool ahead) {
  kept = {.kind = BackupItemKind::RegistryKey, .place = fullPath, .name = {}, .number = 0, .why = {}};
  error = kErrorSuccess;
  RunBackup* backup = Keeping(ctx);
  if (!backup) return true;
  BackupItem item;
  item.kind = BackupItemKind::RegistryKey;
  item.place = fullPath;
  item.number = backup->NextItem();
  item.valuesAt = backup->JournalAt();
  std::unique_ptr<IOpenEntry> data;  // values\<number>
  std::wstring why;
  for (std::uint32_t index = 0;; ++index) {
    BackedUpValue value;
    error = key.EnumValue(index, value.name, value.type, value.data);
    if (error == kErrorNoMoreItems) break;
    if (error) return false;
    if (KeepValue(ctx, *backup, item, value, data, why)) {
      // The key goes as any after a stop: without a copy.
      backup->Stop(ctx, why);
      error = kErrorSuccess;
      return true;
    }
    ++item.valueCount;
  }
  error = kErrorSuccess;
  if (data)
    if (Win32Error flushed = data->Flush()) {
      backup->Stop(ctx, JournalWhy(flushed));
      return true;
    }
  if (WriteIntent(ctx, *backup, item, ahead)) kept.number = item.number;
  return true;
}

bool MakeKeptDurable(CleanupContext& ctx) {
  // Also once the backup has stopped since: its last line made what came before it durable.
  RunBackup* backup = ctx.run.Keeper.get();
  if (!backup) return false;
  if (Win32Error error = backup->MakeDurable()) {
    backup->Stop(ctx, JournalWhy(error));
    return false;
  }
  return true;
}

KeptItem CopyDriverPackage(CleanupContext& ctx, const std::wstring& infPath, const std::wstring& originalName) {
  KeptItem kept{.kind = BackupItemKind::DriverPackage,
                .place = infPath,
                .name = originalName,
                .number = 0,
                .why = {}};
  RunBackup* backup = Keeping(ctx);
  if (!backup) return kept;
  std::wstring storeInf;
  if (!ctx.os.driverStore.DriverStoreLocation(infPath, storeInf)) {
    kept.why = L"its driver-store folder cannot be found";
    return kept;
  }
  Win32Error error = kErrorSuccess;
  IOpenEntry* drivers = backup->Drivers(error);
  std::unique_ptr<IOpenEntry> copy;
  BackupItem item;
  item.kind = BackupItemKind::DriverPackage;
  item.place = infPath;
  item.name = originalName;
  item.kept = backup->NextPackage();
  item.stored = storeInf.substr(storeInf.rfind(L'\\') + 1);
  if (drivers) error = drivers->CreateFolderInside(std::to_wstring(item.kept), L"", copy);
  if (!error) error = CopyFolderInto(ctx.os.files, FolderOfPath(storeInf), *copy, 0);
  if (error) {
    backup->Stop(ctx, error == kErrorDiskFull ? std::wstring(L"the disk is full")
                                              : L"a driver package could not be copied (" + ErrorNumber(error) + L")");
    kept.why = L"the backup stopped before it";
    return kept;
  }
  if (WriteIntent(ctx, *backup, item)) kept.number = item.number;
  return kept;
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
  item.number = backup->NextItem();
  backup->Write(JournalItem(item), false);
}

}  // namespace kdc
