#pragma once
// One restore, split by what it puts back: the run and its checks (RestoreRun.cpp), files and
// folders (PutBackFiles.cpp), registry keys (PutBackKeys.cpp). Only the restore's own files
// include this.
// Tests: native/RestoreTest.cpp, native/UndoHostileTest.cpp, native/HiveRestoreHostileTest.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"
#include "engine/targets/Places.h"
#include "engine/targets/UserProfiles.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace kdc::restore {

// A manifest lists a few thousand items at most; anything far larger is no manifest of this program.
inline constexpr std::uint64_t kManifestLimit = 64ull << 20;
inline constexpr std::size_t kManifestChunk = 1u << 20;
// Adding a file or a subfolder. The drive's root and ProgramData let every user do both, which lets
// them change nothing that is already there.
inline constexpr std::uint32_t kAddRights = 0x0002 | 0x0004;
inline constexpr std::uint32_t kKeyMakeAccess = kKeyRead | kKeyWrite;

// One restore: the held backup folder, the items, and what a preview would have made already.
class RestoreRun {
 public:
  RestoreRun(CleanupContext& ctx, std::wstring folder) : ctx_(ctx), folder_(std::move(folder)) {}

  void Run();

  // However the items went: the hive loaded for them goes, the folders made again get their
  // attributes and times, and the closing line says what was put back.
  void End();
  // The restore's last word: its closing line, or why it did not begin.
  const std::wstring& Outcome() const { return outcome_; }

 private:
  // Holds and checks the folder, reads the manifest and checks every item: why says what failed.
  bool Open(BackupManifest& manifest, std::wstring& why);

  // The journal, or for a backup made before there was one its manifest; either of them a file of
  // the held folder that only administrators can change.
  bool OpenRecord(const wchar_t* name, std::unique_ptr<IOpenEntry>& entry);

  bool ReadRecord(BackupManifest& manifest, std::wstring& why);

  bool InAProfile(const BackupItem& item) const;

  static bool OnAShare(const BackupItem& item);

  static bool IsFolderNoLink(IOpenEntry& entry);

  // The held folder is still the one its path names: no folder on the way was made a link.
  bool StillWhereNamed();

  // The backup folder and its manifest can be changed by SYSTEM and the administrators only, and the
  // folders above it let no one else replace what is in them.
  bool ChainIsAdministrators();

  bool ReadWhole(const std::wstring& path, std::string& out);

  bool IsAllowed(const CleanedPlaces& places, const BackupItem& item);

  void PutBack(const BackupItem& item);

  static ActionKind KindOf(const BackupItem& item);

  void Done(const BackupItem& item, const std::wstring& line);

  void Failed(const BackupItem& item, const std::wstring& line, Win32Error error);

  void Kept(const BackupItem& item);

  // The run was ended before it said whether the item left its place: where it is now tells.
  static bool Unsure(const BackupItem& item) { return item.outcome == BackupItem::Outcome::Unknown; }

  // An item the run had written down and was ended before it removed: it is where it was.
  void NotReached(const BackupItem& item);

  // The item's folder, opened as itself and checked as the removal pass checks one: where the path leads now (its
  // final path) must be where the run found it, so no link on the way is followed. Missing is
  // kErrorPathNotFound. A preview takes a folder it would have made as there.
  Win32Error OpenPlaceFolder(const std::wstring& place, std::unique_ptr<IOpenEntry>& out, bool& wouldMake);

  // Whether anything, a link too, has the name in the folder now.
  static bool Taken(IOpenEntry& folder, const std::wstring& name);

  void FolderFailed(const BackupItem& item, Win32Error error);

  // The stored entry, opened component by component inside the held backup folder, none a link.
  Win32Error OpenStored(const std::wstring& stored, EntryAccess access, std::unique_ptr<IOpenEntry>& out);

  void PutBackFile(const BackupItem& item);

  // A move cannot cross volumes: the content is copied, and the copy given the file's recorded
  // descriptor, attributes and times (a move keeps the file's own). Through the handle that made it:
  // the folder may be a user's, who could swap the new name for a hard link to a system file.
  Win32Error CopyBack(IOpenEntry& kept, IOpenEntry& folder, const BackupItem& item);

  static EntryInfo InfoOf(const BackupItem& item);

  void PutBackFolder(const BackupItem& item);

  // Below a user's own folders the user may make a folder again; elsewhere (ProgramData lets any user
  // make one) a folder the run removed that is there again and open to users is someone else's now:
  // what the run removed from it stays in the backup, where its maker cannot replace or remove it.
  bool InUsersOwnFolder(const std::wstring& path);

  bool InFolderMadeByOthers(const BackupItem& item);

  // A folder's attributes and times, set once its content is back (adding the content changes them).
  void SetFoldersInfo();

  // The key's parent, opened from its root one key at a time, each as itself: a link on the way is
  // refused as the removal pass refuses it. A preview takes a key it would have made as there.
  Win32Error OpenParentKey(const std::vector<std::wstring>& names, RegRoot root, std::unique_ptr<IRegKey>& out,
                           std::wstring& linkAt, bool& wouldMake);

  void PutBackKey(const BackupItem& item);

  // The key's values as kept: in the manifest of an older backup, else one at a time from the journal
  // and the key's values file, opened inside the held folder by the key's number.
  Win32Error SetValues(const BackupItem& item, IRegKey& key, std::wstring& failedAt);

  // A user's hive is where it is now: loaded by Windows under the user's SID when they are signed
  // in, else loaded here from their profile as the run loads it, whichever way the run found it.
  // hive: below HKEY_USERS, changed to where the hive is now.
  Win32Error FindHive(std::wstring& hive);

  // Unloads the hive loaded for the keys just put back: a user signing in meanwhile would get a
  // temporary profile.
  void ReleaseHive();

  void PutBackDriverPackage(const BackupItem& item);

  std::wstring ClosingLine() const;

  CleanupContext& ctx_;
  std::wstring folder_;
  BackupManifest manifest_;
  std::unique_ptr<IOpenEntry> held_;
  std::unique_ptr<IOpenEntry> journal_;               // the backup's journal, when it has one
  std::set<std::wstring> wouldMake_, wouldMakeKeys_;  // upper-cased, preview only
  std::vector<const BackupItem*> madeFolders_;
  std::vector<std::wstring> madeByOthers_;  // folders the run removed, made again by someone else
  std::set<const BackupItem*> outOfPlace_;  // in a profile, where its user's folders are no more
  std::vector<UserProfile> profiles_;       // the profiles the run would clean
  std::optional<LoadedHive> loaded_;        // a signed-out user's hive, loaded for its keys
  std::wstring loadedAccount_;
  int cannot_ = 0;
  std::wstring outcome_;
  bool begun_ = false;  // the backup was believed: items are put back
  int notReached_ = 0;
};

}  // namespace kdc::restore
