#pragma once
// The backup of a run: what the run deletes is kept first, in a folder of the run's own below
// ProgramData that only administrators can change, and written into its journal (BackupJournal.h)
// before it leaves its place, so that /restore can put it back whatever ends the run.
// A file goes there by rename through the very handle the run checked (no path walked again), or,
// from another volume, as a copy read through that handle and then deleted through it; folders and
// registry keys are recorded before they go; a driver package's store folder is copied.
// Tests: native/RunBackupTest.cpp, native/FileRemovalTest.cpp, native/InstalledProductsTest.cpp,
//  native/InstallerRegistrationTest.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"
#include "engine/run/Context.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace kdc {

// For SYSTEM and the administrators only, passed on to everything made inside, nothing inherited:
// the cleaner's folder, its Backups folder and each run's folder.
inline constexpr const wchar_t* kBackupFolderSecurity = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr const wchar_t* kCleanerDataFolder = L"QVRFileCleaner";  // in ProgramData
inline constexpr const wchar_t* kBackupsFolder = L"Backups";
// Backups kept, this run's among them; older ones go at the start of a run.
inline constexpr std::size_t kBackupsKept = 3;
// Room the system drive must keep beyond what the backup is expected to take.
inline constexpr std::uint64_t kBackupMarginBytes = 64ull << 20;

// One of the cleaner's own folders below ProgramData (Backups, Logs): the cleaner's folder and
// this one each made for administrators only, or, when already there, checked to be no link, where
// it should be, and changeable by administrators only. Held in out; its path in path; made says
// whether it was just made. False with why (a phrase) when it cannot be trusted or made. With
// takeBack (the window's thread only: it says so in a line), a cleaner's folder someone else made
// is moved aside and made again.
bool OpenCleanerFolder(CleanupContext& ctx, const std::wstring& name, std::wstring& path,
                       std::unique_ptr<IOpenEntry>& out, bool& made, std::wstring& why,
                       bool takeBack = false);

// The run folder's name for a start time: UTC, "20261216-001717".
std::wstring BackupFolderName(std::chrono::system_clock::time_point startedAt);
// Whether a name is one BackupFolderName gives.
bool IsBackupFolderName(const std::wstring& name);

// Before the run's first change (a real run that asks for a backup): the cleaner's folders checked
// or made, backups beyond the newest two removed, the free space weighed, and the run's folder
// made and held, its journal begun; "Backup of this run: <folder>" as the run's first line, else
// "No backup: <why>." and the run goes on without one. A preview keeps none. On the window's thread
// (the Proceed handler): what the driver packages will take is weighed later, by WeighBackup.
void BeginBackup(CleanupContext& ctx);

// On the worker, before the first change: the maker's driver packages' store folders, which are
// copied, weighed with the margin against the free space; too little stops the backup there.
// findPackageInfs (the packages' INF files) is asked only while the run keeps a backup.
void WeighBackup(CleanupContext& ctx, const std::function<std::vector<std::wstring>()>& findPackageInfs);

// At the end of the run: the journal closed with its last line, the report's record closed.
void FinishBackup(CleanupContext& ctx);

// Before the file pass: the listed files on another volume than the backup's are copied, not moved;
// when the backup's drive lacks the room for them and the margin, the backup stops before the pass.
void WeighFilesToCopy(CleanupContext& ctx, const std::vector<std::wstring>& paths);

// Whether the run keeps a backup now (it has one, and it has not stopped).
bool KeepsBackup(CleanupContext& ctx);

// Deletes a file opened for deletion (found to be the listed one) as IOpenEntry::Delete would,
// keeping it first while the run keeps a backup: moved into it under a number, or copied there and
// then deleted. A read-only file is refused as before and nothing moves. The deletion's error.
// security, when given, is the file's descriptor as it was before the run changed it: kept with
// it, and put back with it, where the file itself carries the changed one.
Win32Error DeleteFileKept(CleanupContext& ctx, IOpenEntry& file, const std::wstring& path,
                          const std::wstring& security = {});

// An item written into the journal before it is removed (number), or one the backup cannot hold
// (why), to be listed once it is gone; neither when the run keeps no backup.
struct KeptItem {
  BackupItemKind kind = BackupItemKind::File;
  std::wstring place, name;
  std::uint64_t number = 0;
  std::wstring why;
};

// A folder's attributes, times and descriptor (security, when given: as it was before the run
// changed it), written into the journal before it is deleted.
KeptItem ReadFolderForBackup(CleanupContext& ctx, IOpenEntry& folder, const std::wstring& path,
                             const std::wstring& security = {});
// After the removal was tried: its outcome into the journal.
void ListOutcome(CleanupContext& ctx, const KeptItem& kept, bool removed);

// A key's values, read one at a time just before the key is deleted and written out as they are
// read (small ones within the journal's lines, larger ones beside it), then the key itself; false
// (and the key must stay) when they cannot be read. Nothing is read when the run keeps no backup.
// With ahead, the key's line is not yet on the disk when this returns: several keys read so are
// made durable together by MakeKeptDurable, which must come before any of them is deleted.
bool ReadKeyForBackup(CleanupContext& ctx, IRegKey& key, const std::wstring& fullPath, KeptItem& kept,
                      Win32Error& error, bool ahead = false);
// What was written ahead, on the disk; false, and the backup stopped, when it cannot be: the items
// then go without a copy, as everything after a stop does.
bool MakeKeptDurable(CleanupContext& ctx);

// The package's driver-store folder copied into the backup before the package is removed.
KeptItem CopyDriverPackage(CleanupContext& ctx, const std::wstring& infPath, const std::wstring& originalName);

// Something removed that no backup can hold (an uninstalled product, a removed device, a registry
// link, a file left for the restart): listed with why.
void ListNotKept(CleanupContext& ctx, BackupItemKind kind, const std::wstring& place, const std::wstring& name,
                 const std::wstring& why);

}  // namespace kdc
