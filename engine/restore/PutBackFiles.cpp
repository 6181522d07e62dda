/*
 * Puts the files and folders of a backup back in their places. Each item's parent folder is opened
 * and checked first, and the work then goes relative to that handle; kept copies are reached the
 * same way from the held backup folder. A folder has to come before its content: the outcome for
 * the folder is remembered and decides what happens to the items below it. A preview takes the
 * same path but only notes which folders it would make. Attributes and times of remade folders are
 * set in a separate last step.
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

namespace kdc::restore {

// On success with wouldMake set, out stays empty, because the folder exists only in the preview's
// notes. Callers must test wouldMake before they use the handle. Both "not found" errors come back
// as kErrorPathNotFound, the one FolderFailed words as a missing folder.
Win32Error RestoreRun::OpenPlaceFolder(const std::wstring& place, std::unique_ptr<IOpenEntry>& out, bool& wouldMake) {
  const std::wstring folder = FolderOfPath(place);
  wouldMake = wouldMake_.count(ToUpperAscii(folder)) > 0;
  if (wouldMake) return kErrorSuccess;
  // Opened to look at, not held for deletion: Windows refuses a rename into a folder that anyone,
  // this run too, has open with DELETE access. The move and the copy go relative to this handle, so
  // they reach the folder that was checked whatever becomes of its path.
  Win32Error error = ctx_.os.files.OpenEntry(folder, EntryKind::Folder, EntryAccess::Query, out);
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) return kErrorPathNotFound;
  if (error) return error;
  std::wstring finalPath;
  // The first test refuses a folder that is itself a link; comparing the final path also catches a
  // link higher up on the way.
  if (!IsFolderNoLink(*out) || !out->FinalPath(finalPath) ||
      !SamePathText(finalPath, ExpectedFinalPath(ctx_.run, folder))) {
    out.reset();
    return kErrorNotTheListedEntry;
  }
  return kErrorSuccess;
}

// Any answer but "not found" counts as taken, so an entry that is there but cannot be opened is
// not mistaken for a free name.
bool RestoreRun::Taken(IOpenEntry& folder, const std::wstring& name) {
  std::unique_ptr<IOpenEntry> entry;
  const Win32Error error = folder.OpenInside(name, EntryKind::Folder, EntryAccess::Query, entry);
  return error != kErrorFileNotFound && error != kErrorPathNotFound;
}

void RestoreRun::FolderFailed(const BackupItem& item, Win32Error error) {
  const std::wstring folder = FolderOfPath(item.place);
  if (error == kErrorPathNotFound)
    Failed(item, L"Restoring " + item.place + L" failed: its folder " + folder + L" is not there.", error);
  else if (error == kErrorNotTheListedEntry)
    Failed(item, L"Not restoring " + item.place + L": " + folder + L" now leads elsewhere (a link on its way).", error);
  else
    Failed(item, L"Restoring " + item.place + L" failed: its folder cannot be opened (" + ErrorWords(error) + L").",
           error);
}

// Walks the stored path one name at a time, each opened inside the folder before it, so that no
// link inside the backup can lead out of the held folder. Only the last name is opened as a file
// and with the access asked for.
Win32Error RestoreRun::OpenStored(const std::wstring& stored, EntryAccess access, std::unique_ptr<IOpenEntry>& out) {
  IOpenEntry* at = held_.get();
  std::unique_ptr<IOpenEntry> step;
  for (std::size_t start = 0;;) {
    // For "A\b.sys" (7 characters) the first pass ends at 1 and opens A; the next starts at 2,
    // finds no backslash, and the minimum makes its end 7, which marks the last name.
    const std::size_t end = std::min(stored.find(L'\\', start), stored.size());
    const bool last = end == stored.size();
    std::unique_ptr<IOpenEntry> next;
    if (Win32Error error = at->OpenInside(stored.substr(start, end - start), last ? EntryKind::File : EntryKind::Folder,
                                          last ? access : EntryAccess::Query, next))
      return error;
    std::uint32_t attributes = 0;
    // Refuses a link at any step, a folder where the file should be, and a file where a folder
    // should be.
    if (!next->Attributes(attributes) || (attributes & kFileAttributeReparsePoint) ||
        bool(attributes & kFileAttributeDirectory) == last)
      return kErrorNotTheListedEntry;
    if (last) {
      out = std::move(next);
      return kErrorSuccess;
    }
    // The previous folder's handle is closed only here, after the next entry was opened through
    // it.
    step = std::move(next);
    at = step.get();
    start = end + 1;
  }
}

// Checks run from the place to the kept copy to the name, and a preview leaves after the last of
// them, so it reports the same obstacles as a real run. Where Unsure holds for the item, a missing
// kept copy or a taken name goes to NotReached instead of counting as failed or kept.
void RestoreRun::PutBackFile(const BackupItem& item) {
  const bool preview = ctx_.run.Preview;
  std::unique_ptr<IOpenEntry> folder, kept;
  bool wouldMake = false;
  if (InFolderMadeByOthers(item)) return;
  if (Win32Error error = OpenPlaceFolder(item.place, folder, wouldMake)) return FolderFailed(item, error);
  const std::wstring name = LeafName(item.place);
  // A real run needs Change access because this same handle moves the file and then sets its
  // permissions.
  if (Win32Error error = OpenStored(item.stored, preview ? EntryAccess::Query : EntryAccess::Change, kept)) {
    if (Unsure(item) && (error == kErrorFileNotFound || error == kErrorPathNotFound)) return NotReached(item);
    return Failed(item,
                  L"Restoring " + item.place + L" failed: its kept copy " + item.stored + L" cannot be opened (" +
                      ErrorWords(error) + L").",
                  error);
  }
  // wouldMake comes first: the folder handle is empty then, and nothing can stand in a folder not
  // yet made.
  if (!wouldMake && Taken(*folder, name)) return Unsure(item) ? NotReached(item) : Kept(item);
  if (preview) return Done(item, L"Would restore " + item.place);
  Win32Error error = kept->MoveInto(*folder, name);
  // Remembered before the copy can overwrite the error: CopyBack sets the permissions on the copy
  // itself, so only a moved file still needs them.
  const bool moved = !error;
  if (error == kErrorNotSameDevice) error = CopyBack(*kept, *folder, item);
  // Something took the name after the check above, and it is left as it is.
  if (error == kErrorAlreadyExists) return Kept(item);
  if (error) return Failed(item, L"Restoring " + item.place + L" failed (" + ErrorWords(error) + L")!", error);
  // A file whose permissions the run changed to delete it carries the changed ones: the ones it
  // had are kept beside it, and set through the handle that moved it.
  if (moved && !item.security.empty())
    if (Win32Error error = kept->SetSecurityText(item.security))
      return Failed(item,
                    L"Restored " + item.place + L", but its owner and permissions could not be put back (" +
                        ErrorWords(error) + L")!",
                    error);
  Done(item, L"Restored " + item.place);
}

// For a backup on another volume, where a rename is impossible. The new file gets the item's
// permissions, attributes and times from the record. A kErrorAlreadyExists from the copy passes
// through, and the caller then treats the place as kept.
Win32Error RestoreRun::CopyBack(IOpenEntry& kept, IOpenEntry& folder, const BackupItem& item) {
  std::unique_ptr<IOpenEntry> copy;
  if (Win32Error error = kept.CopyInto(folder, LeafName(item.place), &copy)) return error;
  if (!item.security.empty())
    if (Win32Error error = copy->SetSecurityText(item.security)) return error;
  // SetInfo tells only whether it worked, so its failure is given a general error code.
  if (!copy->SetInfo(InfoOf(item))) return kErrorAccessDenied;
  return kErrorSuccess;
}

EntryInfo RestoreRun::InfoOf(const BackupItem& item) {
  EntryInfo info;
  info.attributes = item.attributes;
  info.created = item.created;
  info.accessed = item.accessed;
  info.written = item.written;
  return info;
}

void RestoreRun::PutBackFolder(const BackupItem& item) {
  std::unique_ptr<IOpenEntry> folder, made;
  bool wouldMake = false;
  if (InFolderMadeByOthers(item)) return;
  if (Win32Error error = OpenPlaceFolder(item.place, folder, wouldMake)) return FolderFailed(item, error);
  const std::wstring name = LeafName(item.place);
  if (!wouldMake && Taken(*folder, name)) {
    if (Unsure(item)) return NotReached(item);
    // A folder that others can change could have been prepared by them, so nothing is restored
    // into it. Users' own folders are excepted, since their users may change them anyway.
    if (!InUsersOwnFolder(item.place) && !OnlyTrustedMayChangeAt(ctx_, item.place)) {
      // Makes InFolderMadeByOthers refuse the items below this folder that come later.
      madeByOthers_.push_back(item.place);
      return Failed(item,
                    L"Not restoring into the folder " + item.place +
                        L": it was made again since the run, and users other than administrators can change it.",
                    kErrorAccessDenied);
    }
    // Its content may still be missing: it is put back into the folder that is there, checked as any.
    ctx_.status.PostStatusLine(L"The folder " + item.place + L" is there now; it stays as it is.");
    return;
  }
  if (ctx_.run.Preview) {
    // Stored in upper case, as OpenPlaceFolder looks it up, so that items below are previewed as
    // if the folder were there.
    wouldMake_.insert(ToUpperAscii(item.place));
    return Done(item, L"Would make the folder " + item.place + L" again");
  }
  const Win32Error error = folder->CreateFolderInside(name, item.security, made);
  if (error == kErrorAlreadyExists) {
    ctx_.status.PostStatusLine(L"The folder " + item.place + L" is there now; it stays as it is.");
    return;
  }
  if (error)
    return Failed(item, L"Making the folder " + item.place + L" again failed (" + ErrorWords(error) + L")!", error);
  made.reset();  // its content is held as it comes
  // Keeps a pointer to the item, so the items must stay where they are until SetFoldersInfo has
  // run.
  madeFolders_.push_back(&item);
  Done(item, L"Made the folder " + item.place + L" again");
}

// True below a root the run lists for a user, or below the local or roaming application data
// folder that the shell names for this run.
bool RestoreRun::InUsersOwnFolder(const std::wstring& path) {
  for (const auto& [named, real] : ctx_.run.UserRoots)
    if (IsAtOrBelow(path, named)) return true;
  std::wstring own;
  for (ShellFolder which : {ShellFolder::LocalAppData, ShellFolder::RoamingAppData})
    if (GetShellFolder(ctx_.os.folders, which, own) && IsAtOrBelow(path, own)) return true;
  return false;
}

// Reports the failure itself, so a caller just returns on true. The refused folder itself does not
// match, having been reported already.
bool RestoreRun::InFolderMadeByOthers(const BackupItem& item) {
  for (const auto& other : madeByOthers_)
    if (IsStrictlyBelow(item.place, other)) {
      Failed(item, L"Not restoring " + item.place + L": the folder " + other + L" above it is someone else's now.",
             kErrorAccessDenied);
      return true;
    }
  return false;
}

// Has to run after the content is back, because putting entries into a folder changes its last
// write time. A failure is counted and the next folder is still tried.
void RestoreRun::SetFoldersInfo() {
  for (const BackupItem* item : madeFolders_) {
    std::unique_ptr<IOpenEntry> folder;
    std::wstring finalPath;
    // Opened by path again, so the link checks are repeated. The open comes first in the
    // condition: if it fails, the empty handle is not touched.
    if (ctx_.os.files.OpenEntry(item->place, EntryKind::Folder, EntryAccess::Change, folder) ||
        !IsFolderNoLink(*folder) || !folder->FinalPath(finalPath) ||
        !SamePathText(finalPath, ExpectedFinalPath(ctx_.run, item->place)) || !folder->SetInfo(InfoOf(*item))) {
      ctx_.status.PostStatusLine(L"Setting the attributes and times of the folder " + item->place + L" failed!");
      ++ctx_.run.ErrorCount;
    }
  }
}

}  // namespace kdc::restore
