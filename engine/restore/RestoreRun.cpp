/*
 * Puts the items of a kept backup back in place. RunRestore starts the log and the clock, has an
 * interrupted run repaired, then calls Run and after it End. Run lets Open check the folder, read
 * the journal or else the manifest into manifest_, and test the place of each item; only then does
 * PutBack send the items, last one first, to the method for their kind. Outcomes meet in Done,
 * Failed and NotReached, whose counts ClosingLine sums up. The held folder handle, the profiles,
 * the set of out-of-place items and a loaded user hive are shared between these steps, and End
 * releases or settles what Run left open.
 */
#include "engine/restore/RestoreRun.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "engine/backup/Journal.h"
#include "engine/formats/RegistryNames.h"
#include "engine/backup/RepairMarks.h"
#include "engine/records/Events.h"
#include "engine/records/KeptLog.h"
#include "engine/restore/Repair.h"
#include "engine/run/StageGuard.h"
#include "engine/safety/FolderTrust.h"
#include "engine/safety/RegistryLinks.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/ProductData.h"
#include "engine/targets/UserProfiles.h"
#include "platform/PathText.h"

#include "engine/restore/Restore.h"

namespace kdc {
namespace restore {

// Preview takes the same path as a real restore, so Open's checks and refusals are the same; the
// methods that put an item back stop just short of the change.
void RestoreRun::Run() {
  const bool preview = ctx_.run.Preview;
  if (preview) ctx_.status.PostStatusLine(L"Preview: nothing will be changed.");
  ctx_.status.PostStatusLine((preview ? L"Would restore from " : L"Restoring from ") + folder_ + L"...");
  BackupManifest& manifest = manifest_;  // its items outlive Run: End sets the folders made again
  std::wstring why;
  // A refusal counts as one error and leaves begun_ false, so End adds no closing line and
  // outcome_ stays this refusal.
  if (!Open(manifest, why)) {
    outcome_ = L"Not restoring from " + folder_ + L": " + why + L" Nothing was changed.";
    ctx_.status.PostStatusLine(outcome_);
    ++ctx_.run.ErrorCount;
    return;
  }
  // From here on End owes a closing line, even when the loop below stops early.
  begun_ = true;
  if (!manifest.complete)
    ctx_.status.PostStatusLine(L"This backup is incomplete (" + manifest.incompleteWhy +
                               L"); only what it holds can be put back.");
  if (!manifest.finished)
    ctx_.status.PostStatusLine(
        L"The run of this backup ended before it finished: what it removed is put back, "
        L"and what it had not reached yet is named.");
  // The list is in order of removal, where a folder's content went before the folder. Walking it
  // backwards makes the folder again before anything has to go into it.
  for (auto item = manifest.items.rbegin(); item != manifest.items.rend(); ++item) {
    if (ctx_.run.Stop.Due(ctx_.os.clock)) {
      // The distance to rend counts the current item too, as it has not been put back yet: with 10
      // items and 3 handled, it is 7.
      ctx_.run.LeftUndone = std::to_wstring(manifest.items.rend() - item) + L" items of the backup, which keeps them";
      break;
    }
    PutBack(*item);
  }
}

// Runs after Run in every case, also after a refusal or an early stop. Each step goes through its
// own RunEndStep, and outcome_ must be final here because the closing event reads it afterwards.
void RestoreRun::End() {
  RunEndStep(ctx_, L"Unloading the registry of a user", [&] { ReleaseHive(); });
  // Waits until all items are handled, since content is put into a folder after the folder itself
  // is made.
  RunEndStep(ctx_, L"Setting the folders' attributes", [&] { SetFoldersInfo(); });
  if (!begun_) return;  // refused before anything: its one line says why
  RunEndStep(ctx_, L"Closing the restore", [&] {
    SayWhyStopped(ctx_);
    outcome_ = ClosingLine();
    ctx_.status.PostStatusLine(outcome_);
  });
}

// The order matters: the folder is held first, then checked, then its record is read, and only
// then are the places judged, because the cleaned places depend on model codes named in that
// record. A false return always comes with words in why, which Run shows.
bool RestoreRun::Open(BackupManifest& manifest, std::wstring& why) {
  while (folder_.size() > 3 && folder_.back() == L'\\') folder_.pop_back();
  if (!IsPlainDrivePath(folder_)) {
    why = L"it is not the full path of a folder on a drive.";
    return false;
  }
  IFileSystem& files = ctx_.os.files;
  if (Win32Error error = files.HoldFolder(folder_, held_)) {
    why = L"it cannot be opened (" + ErrorWords(error) + L").";
    return false;
  }
  // The chain is checked by path, while the record is opened through the handle. Asking last
  // whether the held folder still has that path ties the two together; otherwise the checks could
  // speak of a different folder.
  if (!IsFolderNoLink(*held_) || !ChainIsAdministrators() || !StillWhereNamed()) {
    why = L"it or a folder above it is a link or can be changed by users other than administrators.";
    return false;
  }
  if (!ReadRecord(manifest, why)) return false;
  // A folder the run listed with a closing separator is the folder itself, as Windows opens it.
  for (BackupItem& item : manifest.items)
    if (item.kind == BackupItemKind::Folder && item.place.size() > 3 && item.place.back() == L'\\')
      item.place.pop_back();
  std::wstring unused;
  // Set before ctx is handed to CleanedPlaces below. A restore runs instead of a cleanup, so it
  // fills in these facts about the machine itself.
  ctx_.run.WindowsIs64Bit = IsWow64Windows(ctx_.os.folders, &unused);
  ctx_.run.Machine = MachineName(ctx_.os.folders.Machine().native);
  const CleanedPlaces places(ctx_, ModelCodesNamedBy(ctx_, manifest));
  profiles_ = places.Profiles();
  for (const BackupItem& item : manifest.items)
    if (!IsAllowed(places, item)) {
      // A user's AppData is where their hive says now, which they may have changed since the run:
      // that leaves only their own items out, or any user could stop every restore. A share is
      // only ever a user's folder redirected there.
      if (InAProfile(item) || OnAShare(item)) {
        // Kept by address, and PutBack looks items up by the same address. The list must therefore
        // not grow, shrink or be reordered after this point; the journal's erasing and the
        // trimming of separators both come earlier.
        outOfPlace_.insert(&item);
        continue;
      }
      why = L"its manifest names " + item.place + L", which is no place this program cleans.";
      return false;
    }
  return true;
}

// Opens a record by name inside the held folder, so a folder swapped in at the path is not
// followed. A link or a directory under that name is refused, and so is a file that others may
// change.
bool RestoreRun::OpenRecord(const wchar_t* name, std::unique_ptr<IOpenEntry>& entry) {
  std::uint32_t attributes = 0;
  return !held_->OpenInside(name, EntryKind::File, EntryAccess::Query, entry) && entry->Attributes(attributes) &&
         !(attributes & (kFileAttributeReparsePoint | kFileAttributeDirectory)) &&
         OnlyTrustedMayChangeAt(ctx_, JoinPath(folder_, name));
}

// Prefers the journal and falls back to the manifest only when there is no journal at all.
bool RestoreRun::ReadRecord(BackupManifest& manifest, std::wstring& why) {
  std::unique_ptr<IOpenEntry> entry;
  // Any result but "not found" takes the journal's way, a failed open included. A journal that is
  // there but cannot be used thus refuses the restore instead of quietly giving way to the
  // manifest.
  if (held_->OpenInside(kBackupJournalName, EntryKind::File, EntryAccess::Query, entry) != kErrorFileNotFound) {
    if (!OpenRecord(kBackupJournalName, journal_)) {
      why = L"its journal is a link or can be changed by users other than administrators.";
      return false;
    }
    // When the journal reads well but the folder has moved, why is still empty and the general
    // words below stand in for it.
    if (!ReadBackupJournal(*journal_, manifest, why) || !StillWhereNamed()) {
      why = (why.empty() ? std::wstring(L"its journal cannot be read") : why) + L".";
      return false;
    }
    // What stayed in its place, or that the backup does not hold, has nothing to put back.
    std::erase_if(manifest.items, [](const BackupItem& item) {
      // Items that are not restorable stay in the list, as PutBack still has to name each of them
      // and count it in cannot_.
      return item.restorable && item.outcome == BackupItem::Outcome::NotKept;
    });
    return true;
  }
  const std::wstring path = JoinPath(folder_, kBackupManifestName);
  if (!OpenRecord(kBackupManifestName, entry)) {
    why = L"its manifest is missing, a link, or can be changed by users other than administrators.";
    return false;
  }
  std::string text;
  // ReadWhole goes by path, not by handle, so the folder's place is confirmed again after the read
  // and before the text is parsed.
  if (!ReadWhole(path, text) || !StillWhereNamed()) {
    why = L"its manifest cannot be read.";
    return false;
  }
  if (!ReadBackupManifest(text, manifest, why)) {
    why = L"its manifest cannot be used: " + why + L".";
    return false;
  }
  return true;
}

// Covers files and folders only, strictly below a profile folder. A registry key out of place is
// never excused this way and refuses the whole restore.
bool RestoreRun::InAProfile(const BackupItem& item) const {
  return (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) && IsPlainDrivePath(item.place) &&
         std::any_of(profiles_.begin(), profiles_.end(),
                     [&](const UserProfile& p) { return IsStrictlyBelow(item.place, p.Folder); });
}

bool RestoreRun::OnAShare(const BackupItem& item) {
  return (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) && IsPlainSharePath(item.place);
}

bool RestoreRun::IsFolderNoLink(IOpenEntry& entry) {
  std::uint32_t attributes = 0;
  return entry.Attributes(attributes) && (attributes & kFileAttributeDirectory) &&
         !(attributes & kFileAttributeReparsePoint);
}

bool RestoreRun::StillWhereNamed() {
  std::wstring finalPath;
  return held_->FinalPath(finalPath) && SamePathText(finalPath, folder_);
}

bool RestoreRun::ChainIsAdministrators() {
  for (std::size_t end = 2; end != std::wstring::npos;) {
    end = folder_.find(L'\\', end + 1);
    const std::wstring step = end == std::wstring::npos ? folder_ : folder_.substr(0, end);
    const std::wstring path = step.size() == 2 ? step + L"\\" : step;
    const std::uint32_t attributes = ctx_.os.files.GetAttributes(path);
    EntrySecurity security;
    if (attributes == kInvalidFileAttributes || !(attributes & kFileAttributeDirectory) ||
        (attributes & kFileAttributeReparsePoint) || ctx_.os.files.ReadSecurity(path, security))
      return false;
    // In a folder above the backup, the right to add entries is ignored: a new neighbour does not
    // alter the next folder on the path. For the backup folder itself that right counts, since an
    // added file there could pass for part of the backup.
    if (end != std::wstring::npos)
      for (AllowedAccess& allowed : security.allowed) allowed.mask &= ~kAddRights;
    if (!OnlyTrustedMayChange(security, RunAccountSid(ctx_))) return false;
  }
  return true;
}

// Reads chunk by chunk until one comes back short, which marks the end. A file that is an exact
// multiple of the chunk size needs one more, empty read. If the limit is reached without a short
// chunk, the result is false and the text is not to be used.
bool RestoreRun::ReadWhole(const std::wstring& path, std::string& out) {
  for (std::uint64_t offset = 0; offset < kManifestLimit; offset += kManifestChunk) {
    std::vector<std::uint8_t> chunk;
    if (!ctx_.os.files.ReadBytes(path, offset, kManifestChunk, chunk)) return false;
    out.append(chunk.begin(), chunk.end());
    if (chunk.size() < kManifestChunk) return true;
  }
  return false;
}

bool RestoreRun::IsAllowed(const CleanedPlaces& places, const BackupItem& item) {
  if (!item.restorable) return true;  // only named in a line
  switch (item.kind) {
    case BackupItemKind::File:
    case BackupItemKind::Folder:
      return places.HoldsFile(item.place);
    case BackupItemKind::RegistryKey:
      return places.HoldsKey(item.place);
    case BackupItemKind::DriverPackage:
      // The name needs something before the ending, in either case of letters: a.INF passes, while
      // .inf alone does not.
      return item.stored.size() > 4 &&
             EqualsNoCase(std::wstring_view(item.stored).substr(item.stored.size() - 4), L".inf");
    case BackupItemKind::Product:
    case BackupItemKind::Device:
      // Allowed because nothing is written for these kinds; PutBack only says why they cannot come
      // back.
      return true;
  }
  return false;
}

void RestoreRun::PutBack(const BackupItem& item) {
  // A user's hive may stay loaded through a row of registry keys, but not into an item of another
  // kind. End releases it when keys come last.
  if (item.kind != BackupItemKind::RegistryKey) ReleaseHive();
  if (!item.restorable || item.kind == BackupItemKind::Product || item.kind == BackupItemKind::Device) {
    const wchar_t* what = item.kind == BackupItemKind::Product  ? L"the product "
                          : item.kind == BackupItemKind::Device ? L"the device "
                                                                : L"";
    std::wstring why = item.why;
    if (why.empty())
      why = item.kind == BackupItemKind::Product ? L"an uninstalled product is installed again from its own setup"
            : item.kind == BackupItemKind::Device
                ? L"Windows finds a removed device again when it is plugged in or the PC restarts"
                : L"the backup could not keep it";
    ctx_.status.PostStatusLine(L"Cannot put back " + std::wstring(what) +
                               (item.name.empty()    ? item.place
                                : item.place.empty() ? item.name
                                                     : item.name + L" (" + item.place + L")") +
                               L": " + why + L".");
    // Counted apart from ErrorCount: what could never be put back is reported, but is no failure
    // of this restore.
    ++cannot_;
    return;
  }
  if (outOfPlace_.count(&item))
    return Failed(item,
                  L"Not restoring " + item.place +
                      L": its user's folders are elsewhere now, so it is no place this program cleans.",
                  kErrorAccessDenied);
  switch (item.kind) {
    case BackupItemKind::File:
      return PutBackFile(item);
    case BackupItemKind::Folder:
      return PutBackFolder(item);
    case BackupItemKind::RegistryKey:
      return PutBackKey(item);
    case BackupItemKind::DriverPackage:
      return PutBackDriverPackage(item);
    default:
      return;
  }
}

// PutBack returns before recording anything for products and devices, so they do not reach the
// default as files.
ActionKind RestoreRun::KindOf(const BackupItem& item) {
  switch (item.kind) {
    case BackupItemKind::Folder:
      return ActionKind::Folder;
    case BackupItemKind::RegistryKey:
      return ActionKind::RegistryKey;
    case BackupItemKind::DriverPackage:
      return ActionKind::DriverPackage;
    default:
      return ActionKind::File;
  }
}

// Also used by a preview, where the count means what would be put back.
void RestoreRun::Done(const BackupItem& item, const std::wstring& line) {
  ctx_.status.PostStatusLine(line);
  ctx_.run.Record(KindOf(item), L"restore", item.place, ActionResult::Done);
  ++ctx_.run.DoneCount;
}

void RestoreRun::Failed(const BackupItem& item, const std::wstring& line, Win32Error error) {
  ctx_.status.PostStatusLine(line);
  ctx_.run.Record(KindOf(item), L"restore", item.place, ActionResult::Failed, error);
  ++ctx_.run.ErrorCount;
}

// Something already in the place counts as a failure, so the closing numbers show that the item is
// still only in the backup.
void RestoreRun::Kept(const BackupItem& item) {
  Failed(item, L"Kept in the backup: " + item.place + L" is there now and stays as it is.", kErrorAlreadyExists);
}

// Neither done nor failed: the item was never removed, so there is nothing to put back.
void RestoreRun::NotReached(const BackupItem& item) {
  ctx_.status.PostStatusLine(L"Not reached by the run: " + item.place + L" stayed where it was.");
  ++notReached_;
}

void RestoreRun::PutBackDriverPackage(const BackupItem& item) {
  const std::wstring label = item.name.empty() ? item.place : item.name;
  const std::wstring inf = JoinPath(folder_, item.stored);
  // Added by path: checked to be inside the held folder, which only administrators can change.
  std::unique_ptr<IOpenEntry> entry;
  std::wstring finalPath;
  Win32Error error = OpenStored(item.stored, EntryAccess::Query, entry);
  // The path that the opened entry really has must equal the path handed to the driver store
  // below, as that call takes a path and not this handle.
  if (!error && (!entry->FinalPath(finalPath) || !SamePathText(finalPath, inf))) error = kErrorNotTheListedEntry;
  if (error)
    return Failed(item,
                  L"Adding the driver package " + label + L" again failed: " + inf + L" cannot be used (" +
                      ErrorWords(error) + L").",
                  error);
  // For an item whose removal is not certain, a place that still exists is taken to mean that the
  // run never got to it.
  if (Unsure(item) && ctx_.os.files.GetAttributes(item.place) != kInvalidFileAttributes) return NotReached(item);
  if (ctx_.run.Preview) return Done(item, L"Would add the driver package " + label + L" again");
  std::wstring published;
  if ((error = ctx_.os.driverStore.AddDriverPackage(inf, published)))
    return Failed(item, L"Adding the driver package " + label + L" again failed (" + ErrorWords(error) + L")!", error);
  Done(item, L"Added the driver package " + label + L" again as " + published);
}

// With 5 done, 1 failed and 2 that cannot return: "Restore finished: 5 put back, 1 not. 2 cannot
// be put back." The last two counts are left out when zero.
std::wstring RestoreRun::ClosingLine() const {
  const std::wstring done = std::to_wstring(ctx_.run.DoneCount), failed = std::to_wstring(ctx_.run.ErrorCount);
  std::wstring line = ctx_.run.Preview
                          ? L"Restore preview finished: " + done + L" would be put back, " + failed + L" would not."
                          : L"Restore finished: " + done + L" put back, " + failed + L" not.";
  if (cannot_) line += L" " + std::to_wstring(cannot_) + L" cannot be put back.";
  if (notReached_) line += L" " + std::to_wstring(notReached_) + L" not reached by the run.";
  return line;
}

}  // namespace restore

void RunRestore(CleanupContext& ctx, const std::wstring& backupFolder) {
  ctx.run.RunStarted = true;
  ctx.run.StartedAt = std::chrono::system_clock::now();
  // Must start before Run, whose loop asks Stop.Due before each item.
  ctx.run.Stop.StartClock(ctx.os.clock);
  RunEndStep(ctx, L"Starting the log", [&] {
    BeginKeptLog(ctx);
    SayWhereLogIs(ctx);
    ReportRunStart(ctx, RunKind::Restore);
  });
  if (!ctx.run.GuardLine.empty()) ctx.status.ShowStatusLine(ctx.run.GuardLine);
  // Created outside the work stages so that End and Outcome can still be called on it when the
  // restoring stage ends early.
  restore::RestoreRun restore(ctx, backupFolder);
  // A hive a dead run left loaded would keep its keys from going back.
  RunWorkStage(ctx, L"Repairing an interrupted run", nullptr, [&] { RepairInterruptedRun(ctx, false); });
  RunWorkStage(ctx, L"Restoring", nullptr, [&] { restore.Run(); });
  restore.End();
  ctx.run.EndedAt = std::chrono::system_clock::now();
  // Comes after End, which replaces the outcome with the closing line, and after EndedAt is set.
  RunEndStep(ctx, L"Writing the restore's event", [&] { ReportRunEnd(ctx, RunKind::Restore, {}, restore.Outcome()); });
  FinishKeptLog(ctx);  // a restore's lines reach its log on this thread, the last of them by now
}

}  // namespace kdc
