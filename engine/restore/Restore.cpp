#include "engine/restore/Restore.h"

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

namespace kdc {
namespace {

// A manifest lists a few thousand items at most; anything far larger is no manifest of this program.
constexpr std::uint64_t kManifestLimit = 64ull << 20;
constexpr std::size_t kManifestChunk = 1u << 20;
// Adding a file or a subfolder. The drive's root and ProgramData let every user do both, which lets
// them change nothing that is already there.
constexpr std::uint32_t kAddRights = 0x0002 | 0x0004;
constexpr std::uint32_t kKeyMakeAccess = kKeyRead | kKeyWrite;

std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }
std::wstring NameOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

bool StrictlyBelow(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && IsAtOrBelow(path, folder);
}

// Whether the path's name at the prefix's depth begins with the prefix's last name.
bool StartsWithName(const std::wstring& path, const std::wstring& prefix) { return StartsWithNoCase(path, prefix); }

std::wstring BelowDrive(const std::wstring& path) {
  return path.size() > 3 && path[1] == L':' && path[2] == L'\\' ? path.substr(3) : std::wstring();
}

std::wstring ErrorWords(Win32Error error) {
  if (const wchar_t* own = OwnErrorText(error)) return own;
  return L"error " + ErrorCodeText(error);
}

bool SamePlace(const std::wstring& finalPath, const std::wstring& expected) {
  return EqualsNoCase(ComparablePathForm(finalPath), expected);
}

// The user roots the run would clean in: the profiles as the run lists them, each root checked as
// the run checks it (RunState::UserRoots), their lines kept out of the restore's.
struct UserPlaces {
  std::vector<std::wstring> local, roaming;
  std::vector<UserProfile> profiles;
};

UserPlaces FindUserPlaces(CleanupContext& ctx) {
  StatusChannel quiet;
  CleanupContext looking{ctx.os, ctx.run, quiet};
  CleanupJob job;
  AddProfileTargets(looking, job);
  UserPlaces places;
  for (const UserProfile& profile : job.Profiles) {
    if (!profile.LocalAppData.empty() && ctx.run.UserRoots.count(profile.LocalAppData))
      places.local.push_back(profile.LocalAppData);
    if (!profile.RoamingAppData.empty() && ctx.run.UserRoots.count(profile.RoamingAppData))
      places.roaming.push_back(profile.RoamingAppData);
  }
  // The running account's own, which the run's own stages clean.
  std::wstring own;
  if (GetShellFolder(ctx.os.folders, ShellFolder::LocalAppData, own)) places.local.push_back(own);
  if (GetShellFolder(ctx.os.folders, ShellFolder::RoamingAppData, own)) places.roaming.push_back(own);
  places.profiles = std::move(job.Profiles);
  return places;
}

}  // namespace

CleanedPlaces::CleanedPlaces(CleanupContext& ctx, const std::vector<std::wstring>& modelCodes) {
  std::vector<std::wstring> codes(product::ModelCodeTable.begin(), product::ModelCodeTable.end());
  codes.insert(codes.end(), modelCodes.begin(), modelCodes.end());
  // The maker's folders below Program Files and Windows as a whole, which Windows may have copied
  // into a user's VirtualStore for an old 32-bit program.
  std::vector<std::wstring> virtualized;
  std::wstring programFiles, programFiles32, common, windows, system, system32, programData;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    std::vector<std::wstring> bases = {programFiles};
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32)) bases.push_back(programFiles32);
    for (const auto& base : bases) {
      const std::wstring maker = JoinPath(base, product::MakerFolder);
      for (const auto& code : codes) atOrBelow_.push_back(JoinPath(maker, code));  // model folders
      atOrBelow_.push_back(JoinPath(base, product::ButtonManagerFolder));
      for (const auto& file : product::CommonFiles)
        files_.push_back(JoinPath(JoinPath(base, product::CommonFilesFolder), file.name));
      for (const auto& code : codes)
        files_.push_back(JoinPath(base, L"Common Files\\" + ForModel(product::SharedModelLibrary, code)));
      virtualized.push_back(maker);
      virtualized.push_back(JoinPath(base, product::CommonFilesFolder));
    }
  }
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFilesCommon, common))
    for (const auto& code : codes)
      for (auto name : {product::SharedModelLibrary, product::CommonModelCabinet})
        files_.push_back(JoinPath(common, ForModel(name, code)));
  // ProgramData\Kestrovan\<pattern>*: every name that begins so.
  if (GetShellFolder(ctx.os.folders, ShellFolder::CommonAppData, programData))
    for (auto pattern : product::ProgramDataPatterns)
      namePrefixes_.push_back(
          JoinPath(JoinPath(programData, product::MakerFolder), pattern.substr(0, pattern.size() - 1)));
  if (GetWindowsFolder(ctx.os.folders, windows))
    for (const auto& code : codes)
      for (const wchar_t* twain : {L"twain_32", L"twain_64"}) {
        atOrBelow_.push_back(JoinPath(JoinPath(windows, twain), code));
        virtualized.push_back(atOrBelow_.back());
      }
  std::vector<std::wstring> systemFolders;
  if (GetSystemFolder(ctx.os.folders, system)) systemFolders.push_back(system);
  if (IsWow64Windows(ctx.os.folders, &system32) && !system32.empty()) systemFolders.push_back(system32);
  for (const auto& folder : systemFolders) {
    for (const auto& name : product::ToolkitLibraries) files_.push_back(JoinPath(folder, name));
    for (const auto& code : codes)
      for (const auto& name : SystemFileNames(code)) files_.push_back(JoinPath(folder, name));
  }
  UserPlaces users = FindUserPlaces(ctx);
  profiles_ = std::move(users.profiles);
  for (const auto& local : users.local) {
    atOrBelow_.push_back(JoinPath(local, product::TwainDataFolder));
    for (const auto& tree : virtualized)
      if (!BelowDrive(tree).empty()) atOrBelow_.push_back(JoinPath(JoinPath(local, L"VirtualStore"), BelowDrive(tree)));
  }
  for (const auto& roaming : users.roaming)
    for (const auto& data : product::RoamingDataFolders) atOrBelow_.push_back(JoinPath(roaming, data));
}

namespace {

// A place on a share can only be a user's folder redirected there (every other place is a drive
// path), which the run admitted only after its checks: another computer's share, no link on the way.
bool IsPlainSharePath(const std::wstring& path) {
  return path.rfind(L"\\\\", 0) == 0 && path.size() < kMaxPathChars && IsPlainRelativePath(path.substr(2));
}

}  // namespace

bool CleanedPlaces::HoldsFile(const std::wstring& path) const {
  if (!IsPlainDrivePath(path) && !IsPlainSharePath(path)) return false;
  auto any = [&path](const std::vector<std::wstring>& places, bool (*test)(const std::wstring&, const std::wstring&)) {
    return std::any_of(places.begin(), places.end(), [&](const std::wstring& place) { return test(path, place); });
  };
  return any(namePrefixes_, StartsWithName) ||
         any(atOrBelow_, [](const std::wstring& p, const std::wstring& f) { return IsAtOrBelow(p, f); }) ||
         any(files_, [](const std::wstring& p, const std::wstring& f) { return EqualsNoCase(p, f); });
}

namespace {

// A key's full path split into its root and the keys below it, each a whole name (none empty).
bool SplitKeyPath(const std::wstring& fullPath, RegRoot& root, std::vector<std::wstring>& names) {
  names.clear();
  std::wstring rest;
  for (RegRoot candidate : {RegRoot::LocalMachine, RegRoot::Users}) {
    const std::wstring prefix = RegistryRootName(candidate);
    if (fullPath.size() > prefix.size() && EqualsNoCase(fullPath.substr(0, prefix.size()), prefix)) {
      root = candidate;
      rest = fullPath.substr(prefix.size());
    }
  }
  if (rest.empty()) return false;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
    if (end == start) return false;
    names.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Whether names begins with the keys of path and goes at least one key further.
bool StrictlyBelowKey(const std::vector<std::wstring>& names, std::size_t from, std::wstring_view path) {
  std::size_t at = from;
  for (std::size_t start = 0; start <= path.size(); ++at) {
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    if (at >= names.size() || !EqualsNoCase(names[at], path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return names.size() > at;
}

// A Windows Installer product or upgrade code as its registration keys spell it: 32 hex digits.
bool IsPackedCode(const std::wstring& name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](wchar_t c) { return std::iswxdigit(c); });
}

// The registration keys the run deletes when it removes a maker's product that Windows Installer
// cannot uninstall any more: a product's or upgrade code's own key and what is below it, and an
// uninstall entry. A restore only ever makes such keys where none is, so a product's registration
// that is there now is never changed.
bool IsInstallerRegistration(const std::vector<std::wstring>& names) {
  for (std::wstring_view parent : {L"SOFTWARE\\Classes\\Installer\\Products", L"SOFTWARE\\Classes\\Installer\\Features",
                                   L"SOFTWARE\\Classes\\Installer\\UpgradeCodes",
                                   L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes"})
    if (StrictlyBelowKey(names, 0, parent) && IsPackedCode(names[std::count(parent.begin(), parent.end(), L'\\') + 1]))
      return true;
  // ...\Installer\UserData\<account>\Products\<packed code>
  constexpr std::wstring_view kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
  if (StrictlyBelowKey(names, 0, kUserData) && names.size() > 8 && EqualsNoCase(names[7], L"Products") &&
      IsPackedCode(names[8]))
    return true;
  return StrictlyBelowKey(names, 0, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall") ||
         StrictlyBelowKey(names, 0, L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

bool IsProductLineName(const std::wstring& name) {
  return std::any_of(product::ProductLines.begin(), product::ProductLines.end(),
                     [&](std::wstring_view line) { return name.find(line) != std::wstring::npos; });
}

}  // namespace

bool CleanedPlaces::HoldsKey(const std::wstring& fullPath) const {
  RegRoot root;
  std::vector<std::wstring> names;
  if (!SplitKeyPath(fullPath, root, names)) return false;
  using product::BrandKey, product::MakerKey, product::MakerKey32;
  if (root == RegRoot::LocalMachine)
    return StrictlyBelowKey(names, 0, MakerKey) || StrictlyBelowKey(names, 0, MakerKey32) ||
           IsInstallerRegistration(names);
  // HKEY_USERS\<hive>\...: the maker's keys, the brand's product-line keys, and in a classes hive the
  // VirtualStore copies of the machine's maker keys.
  if (StrictlyBelowKey(names, 1, MakerKey) || StrictlyBelowKey(names, 1, MakerKey32)) return true;
  if (StrictlyBelowKey(names, 1, BrandKey) && IsProductLineName(names[3])) return true;
  constexpr std::wstring_view kClasses = L"_Classes";
  const std::wstring& hive = names[0];
  if (hive.size() > kClasses.size() &&
      EqualsNoCase(std::wstring_view(hive).substr(hive.size() - kClasses.size()), kClasses))
    for (auto key : product::VirtualStoreMakerKeys)
      if (StrictlyBelowKey(names, 1, key)) return true;
  return false;
}

std::vector<std::wstring> ModelCodesNamedBy(CleanupContext& ctx, const BackupManifest& manifest) {
  std::vector<std::wstring> bases, codes;
  std::wstring programFiles, programFiles32;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    bases.push_back(JoinPath(programFiles, product::MakerFolder));
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32))
      bases.push_back(JoinPath(programFiles32, product::MakerFolder));
  }
  for (const BackupItem& item : manifest.items) {
    if (item.kind != BackupItemKind::File || !IsPlainDrivePath(item.place)) continue;
    for (const auto& base : bases) {
      if (!StrictlyBelow(item.place, base)) continue;
      const std::wstring rest = item.place.substr(base.size() + 1);  // <code>\Drivers\<code>.inf
      const std::size_t slash = rest.find(L'\\');
      if (slash == std::wstring::npos) continue;
      const std::wstring code = rest.substr(0, slash);
      if (EqualsNoCase(rest, code + L"\\Drivers\\" + code + L".inf")) codes.push_back(code);
    }
  }
  return codes;
}

namespace {

// One restore: the held backup folder, the items, and what a preview would have made already.
class Restore {
 public:
  Restore(CleanupContext& ctx, std::wstring folder) : ctx_(ctx), folder_(std::move(folder)) {}

  void Run() {
    const bool preview = ctx_.run.Preview;
    if (preview) ctx_.status.PostStatusLine(L"Preview: nothing will be changed.");
    ctx_.status.PostStatusLine((preview ? L"Would restore from " : L"Restoring from ") + folder_ + L"...");
    BackupManifest& manifest = manifest_;  // its items outlive Run: End sets the folders made again
    std::wstring why;
    if (!Open(manifest, why)) {
      outcome_ = L"Not restoring from " + folder_ + L": " + why + L" Nothing was changed.";
      ctx_.status.PostStatusLine(outcome_);
      ++ctx_.run.ErrorCount;
      return;
    }
    begun_ = true;
    if (!manifest.complete)
      ctx_.status.PostStatusLine(L"This backup is incomplete (" + manifest.incompleteWhy +
                                 L"); only what it holds can be put back.");
    if (!manifest.finished)
      ctx_.status.PostStatusLine(
          L"The run of this backup ended before it finished: what it removed is put back, "
          L"and what it had not reached yet is named.");
    for (auto item = manifest.items.rbegin(); item != manifest.items.rend(); ++item) {
      if (ctx_.run.Stop.Due(ctx_.os.clock)) {
        ctx_.run.LeftUndone = std::to_wstring(manifest.items.rend() - item) + L" items of the backup, which keeps them";
        break;
      }
      PutBack(*item);
    }
  }

  // However the items went: the hive loaded for them goes, the folders made again get their
  // attributes and times, and the closing line says what was put back.
  void End() {
    RunEndStep(ctx_, L"Unloading the registry of a user", [&] { ReleaseHive(); });
    RunEndStep(ctx_, L"Setting the folders' attributes", [&] { SetFoldersInfo(); });
    if (!begun_) return;  // refused before anything: its one line says why
    RunEndStep(ctx_, L"Closing the restore", [&] {
      SayWhyStopped(ctx_);
      outcome_ = ClosingLine();
      ctx_.status.PostStatusLine(outcome_);
    });
  }
  // The restore's last word: its closing line, or why it did not begin.
  const std::wstring& Outcome() const { return outcome_; }

 private:
  // Holds and checks the folder, reads the manifest and checks every item: why says what failed.
  bool Open(BackupManifest& manifest, std::wstring& why) {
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
          outOfPlace_.insert(&item);
          continue;
        }
        why = L"its manifest names " + item.place + L", which is no place this program cleans.";
        return false;
      }
    return true;
  }

  // The journal, or for a backup made before there was one its manifest; either of them a file of
  // the held folder that only administrators can change.
  bool OpenRecord(const wchar_t* name, std::unique_ptr<IOpenEntry>& entry) {
    std::uint32_t attributes = 0;
    return !held_->OpenInside(name, EntryKind::File, EntryAccess::Query, entry) && entry->Attributes(attributes) &&
           !(attributes & (kFileAttributeReparsePoint | kFileAttributeDirectory)) &&
           OnlyTrustedMayChangeAt(ctx_, JoinPath(folder_, name));
  }

  bool ReadRecord(BackupManifest& manifest, std::wstring& why) {
    std::unique_ptr<IOpenEntry> entry;
    if (held_->OpenInside(kBackupJournalName, EntryKind::File, EntryAccess::Query, entry) != kErrorFileNotFound) {
      if (!OpenRecord(kBackupJournalName, journal_)) {
        why = L"its journal is a link or can be changed by users other than administrators.";
        return false;
      }
      if (!ReadBackupJournal(*journal_, manifest, why) || !StillWhereNamed()) {
        why = (why.empty() ? std::wstring(L"its journal cannot be read") : why) + L".";
        return false;
      }
      // What stayed in its place, or that the backup does not hold, has nothing to put back.
      std::erase_if(manifest.items, [](const BackupItem& item) {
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

  bool InAProfile(const BackupItem& item) const {
    return (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) && IsPlainDrivePath(item.place) &&
           std::any_of(profiles_.begin(), profiles_.end(),
                       [&](const UserProfile& p) { return StrictlyBelow(item.place, p.Folder); });
  }

  static bool OnAShare(const BackupItem& item) {
    return (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) && IsPlainSharePath(item.place);
  }

  static bool IsFolderNoLink(IOpenEntry& entry) {
    std::uint32_t attributes = 0;
    return entry.Attributes(attributes) && (attributes & kFileAttributeDirectory) &&
           !(attributes & kFileAttributeReparsePoint);
  }

  // The held folder is still the one its path names: no folder on the way was made a link.
  bool StillWhereNamed() {
    std::wstring finalPath;
    return held_->FinalPath(finalPath) && SamePlace(finalPath, folder_);
  }

  // The backup folder and its manifest can be changed by SYSTEM and the administrators only, and the
  // folders above it let no one else replace what is in them.
  bool ChainIsAdministrators() {
    for (std::size_t end = 2; end != std::wstring::npos;) {
      end = folder_.find(L'\\', end + 1);
      const std::wstring step = end == std::wstring::npos ? folder_ : folder_.substr(0, end);
      const std::wstring path = step.size() == 2 ? step + L"\\" : step;
      const std::uint32_t attributes = ctx_.os.files.GetAttributes(path);
      EntrySecurity security;
      if (attributes == kInvalidFileAttributes || !(attributes & kFileAttributeDirectory) ||
          (attributes & kFileAttributeReparsePoint) || ctx_.os.files.ReadSecurity(path, security))
        return false;
      if (end != std::wstring::npos)
        for (AllowedAccess& allowed : security.allowed) allowed.mask &= ~kAddRights;
      if (!OnlyTrustedMayChange(security, RunAccountSid(ctx_))) return false;
    }
    return true;
  }

  bool ReadWhole(const std::wstring& path, std::string& out) {
    for (std::uint64_t offset = 0; offset < kManifestLimit; offset += kManifestChunk) {
      std::vector<std::uint8_t> chunk;
      if (!ctx_.os.files.ReadBytes(path, offset, kManifestChunk, chunk)) return false;
      out.append(chunk.begin(), chunk.end());
      if (chunk.size() < kManifestChunk) return true;
    }
    return false;
  }

  bool IsAllowed(const CleanedPlaces& places, const BackupItem& item) {
    if (!item.restorable) return true;  // only named in a line
    switch (item.kind) {
      case BackupItemKind::File:
      case BackupItemKind::Folder:
        return places.HoldsFile(item.place);
      case BackupItemKind::RegistryKey:
        return places.HoldsKey(item.place);
      case BackupItemKind::DriverPackage:
        return item.stored.size() > 4 &&
               EqualsNoCase(std::wstring_view(item.stored).substr(item.stored.size() - 4), L".inf");
      case BackupItemKind::Product:
      case BackupItemKind::Device:
        return true;
    }
    return false;
  }

  void PutBack(const BackupItem& item) {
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

  static ActionKind KindOf(const BackupItem& item) {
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

  void Done(const BackupItem& item, const std::wstring& line) {
    ctx_.status.PostStatusLine(line);
    ctx_.run.Record(KindOf(item), L"restore", item.place, ActionResult::Done);
    ++ctx_.run.DoneCount;
  }

  void Failed(const BackupItem& item, const std::wstring& line, Win32Error error) {
    ctx_.status.PostStatusLine(line);
    ctx_.run.Record(KindOf(item), L"restore", item.place, ActionResult::Failed, error);
    ++ctx_.run.ErrorCount;
  }

  void Kept(const BackupItem& item) {
    Failed(item, L"Kept in the backup: " + item.place + L" is there now and stays as it is.", kErrorAlreadyExists);
  }

  // The run was ended before it said whether the item left its place: where it is now tells.
  static bool Unsure(const BackupItem& item) { return item.outcome == BackupItem::Outcome::Unknown; }

  // An item the run had written down and was ended before it removed: it is where it was.
  void NotReached(const BackupItem& item) {
    ctx_.status.PostStatusLine(L"Not reached by the run: " + item.place + L" stayed where it was.");
    ++notReached_;
  }

  // The item's folder, opened as itself and checked as the removal pass checks one: where the path leads now (its
  // final path) must be where the run found it, so no link on the way is followed. Missing is
  // kErrorPathNotFound. A preview takes a folder it would have made as there.
  Win32Error OpenPlaceFolder(const std::wstring& place, std::unique_ptr<IOpenEntry>& out, bool& wouldMake) {
    const std::wstring folder = ParentOf(place);
    wouldMake = wouldMake_.count(ToUpperAscii(folder)) > 0;
    if (wouldMake) return kErrorSuccess;
    // Opened to look at, not held for deletion: Windows refuses a rename into a folder that anyone,
    // this run too, has open with DELETE access. The move and the copy go relative to this handle, so
    // they reach the folder that was checked whatever becomes of its path.
    Win32Error error = ctx_.os.files.OpenEntry(folder, EntryKind::Folder, EntryAccess::Query, out);
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return kErrorPathNotFound;
    if (error) return error;
    std::wstring finalPath;
    if (!IsFolderNoLink(*out) || !out->FinalPath(finalPath) ||
        !SamePlace(finalPath, ExpectedFinalPath(ctx_.run, folder))) {
      out.reset();
      return kErrorNotTheListedEntry;
    }
    return kErrorSuccess;
  }

  // Whether anything, a link too, has the name in the folder now.
  static bool Taken(IOpenEntry& folder, const std::wstring& name) {
    std::unique_ptr<IOpenEntry> entry;
    const Win32Error error = folder.OpenInside(name, EntryKind::Folder, EntryAccess::Query, entry);
    return error != kErrorFileNotFound && error != kErrorPathNotFound;
  }

  void FolderFailed(const BackupItem& item, Win32Error error) {
    const std::wstring folder = ParentOf(item.place);
    if (error == kErrorPathNotFound)
      Failed(item, L"Restoring " + item.place + L" failed: its folder " + folder + L" is not there.", error);
    else if (error == kErrorNotTheListedEntry)
      Failed(item, L"Not restoring " + item.place + L": " + folder + L" now leads elsewhere (a link on its way).",
             error);
    else
      Failed(item, L"Restoring " + item.place + L" failed: its folder cannot be opened (" + ErrorWords(error) + L").",
             error);
  }

  // The stored entry, opened component by component inside the held backup folder, none a link.
  Win32Error OpenStored(const std::wstring& stored, EntryAccess access, std::unique_ptr<IOpenEntry>& out) {
    IOpenEntry* at = held_.get();
    std::unique_ptr<IOpenEntry> step;
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(stored.find(L'\\', start), stored.size());
      const bool last = end == stored.size();
      std::unique_ptr<IOpenEntry> next;
      if (Win32Error error =
              at->OpenInside(stored.substr(start, end - start), last ? EntryKind::File : EntryKind::Folder,
                             last ? access : EntryAccess::Query, next))
        return error;
      std::uint32_t attributes = 0;
      if (!next->Attributes(attributes) || (attributes & kFileAttributeReparsePoint) ||
          bool(attributes & kFileAttributeDirectory) == last)
        return kErrorNotTheListedEntry;
      if (last) {
        out = std::move(next);
        return kErrorSuccess;
      }
      step = std::move(next);
      at = step.get();
      start = end + 1;
    }
  }

  void PutBackFile(const BackupItem& item) {
    const bool preview = ctx_.run.Preview;
    std::unique_ptr<IOpenEntry> folder, kept;
    bool wouldMake = false;
    if (InFolderMadeByOthers(item)) return;
    if (Win32Error error = OpenPlaceFolder(item.place, folder, wouldMake)) return FolderFailed(item, error);
    const std::wstring name = NameOf(item.place);
    if (Win32Error error = OpenStored(item.stored, preview ? EntryAccess::Query : EntryAccess::Change, kept)) {
      if (Unsure(item) && (error == kErrorFileNotFound || error == kErrorPathNotFound)) return NotReached(item);
      return Failed(item,
                    L"Restoring " + item.place + L" failed: its kept copy " + item.stored + L" cannot be opened (" +
                        ErrorWords(error) + L").",
                    error);
    }
    if (!wouldMake && Taken(*folder, name)) return Unsure(item) ? NotReached(item) : Kept(item);
    if (preview) return Done(item, L"Would restore " + item.place);
    Win32Error error = kept->MoveInto(*folder, name);
    const bool moved = !error;
    if (error == kErrorNotSameDevice) error = CopyBack(*kept, *folder, item);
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

  // A move cannot cross volumes: the content is copied, and the copy given the file's recorded
  // descriptor, attributes and times (a move keeps the file's own). Through the handle that made it:
  // the folder may be a user's, who could swap the new name for a hard link to a system file.
  Win32Error CopyBack(IOpenEntry& kept, IOpenEntry& folder, const BackupItem& item) {
    std::unique_ptr<IOpenEntry> copy;
    if (Win32Error error = kept.CopyInto(folder, NameOf(item.place), &copy)) return error;
    if (!item.security.empty())
      if (Win32Error error = copy->SetSecurityText(item.security)) return error;
    if (!copy->SetInfo(InfoOf(item))) return kErrorAccessDenied;
    return kErrorSuccess;
  }

  static EntryInfo InfoOf(const BackupItem& item) {
    EntryInfo info;
    info.attributes = item.attributes;
    info.created = item.created;
    info.accessed = item.accessed;
    info.written = item.written;
    return info;
  }

  void PutBackFolder(const BackupItem& item) {
    std::unique_ptr<IOpenEntry> folder, made;
    bool wouldMake = false;
    if (InFolderMadeByOthers(item)) return;
    if (Win32Error error = OpenPlaceFolder(item.place, folder, wouldMake)) return FolderFailed(item, error);
    const std::wstring name = NameOf(item.place);
    if (!wouldMake && Taken(*folder, name)) {
      if (Unsure(item)) return NotReached(item);
      if (!InUsersOwnFolder(item.place) && !OnlyTrustedMayChangeAt(ctx_, item.place)) {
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
    madeFolders_.push_back(&item);
    Done(item, L"Made the folder " + item.place + L" again");
  }

  // Below a user's own folders the user may make a folder again; elsewhere (ProgramData lets any user
  // make one) a folder the run removed that is there again and open to users is someone else's now:
  // what the run removed from it stays in the backup, where its maker cannot replace or remove it.
  bool InUsersOwnFolder(const std::wstring& path) {
    for (const auto& [named, real] : ctx_.run.UserRoots)
      if (IsAtOrBelow(path, named)) return true;
    std::wstring own;
    for (ShellFolder which : {ShellFolder::LocalAppData, ShellFolder::RoamingAppData})
      if (GetShellFolder(ctx_.os.folders, which, own) && IsAtOrBelow(path, own)) return true;
    return false;
  }

  bool InFolderMadeByOthers(const BackupItem& item) {
    for (const auto& other : madeByOthers_)
      if (StrictlyBelow(item.place, other)) {
        Failed(item, L"Not restoring " + item.place + L": the folder " + other + L" above it is someone else's now.",
               kErrorAccessDenied);
        return true;
      }
    return false;
  }

  // A folder's attributes and times, set once its content is back (adding the content changes them).
  void SetFoldersInfo() {
    for (const BackupItem* item : madeFolders_) {
      std::unique_ptr<IOpenEntry> folder;
      std::wstring finalPath;
      if (ctx_.os.files.OpenEntry(item->place, EntryKind::Folder, EntryAccess::Change, folder) ||
          !IsFolderNoLink(*folder) || !folder->FinalPath(finalPath) ||
          !SamePlace(finalPath, ExpectedFinalPath(ctx_.run, item->place)) || !folder->SetInfo(InfoOf(*item))) {
        ctx_.status.PostStatusLine(L"Setting the attributes and times of the folder " + item->place + L" failed!");
        ++ctx_.run.ErrorCount;
      }
    }
  }

  // The key's parent, opened from its root one key at a time, each as itself: a link on the way is
  // refused as the removal pass refuses it. A preview takes a key it would have made as there.
  Win32Error OpenParentKey(const std::vector<std::wstring>& names, RegRoot root, std::unique_ptr<IRegKey>& out,
                           std::wstring& linkAt, bool& wouldMake) {
    std::wstring path;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) path += (i ? L"\\" : L"") + names[i];
    wouldMake = wouldMakeKeys_.count(ToUpperAscii(RegistryRootName(root) + path)) > 0;
    if (wouldMake) return kErrorSuccess;
    return OpenKeyWithoutLinks(ctx_.os.registry, root, path, kKeyMakeAccess, out, linkAt);
  }

  void PutBackKey(const BackupItem& item) {
    RegRoot root;
    std::vector<std::wstring> names;
    SplitKeyPath(item.place, root, names);  // checked with the manifest
    if (root == RegRoot::Users)
      if (Win32Error error = FindHive(names[0]))
        return Failed(item,
                      L"Restoring registry key " + item.place +
                          L" failed: the registry of its user cannot be loaded (" + ErrorWords(error) + L").",
                      error);
    std::unique_ptr<IRegKey> parent, key;
    std::wstring linkAt;
    bool wouldMake = false;
    if (Win32Error error = OpenParentKey(names, root, parent, linkAt, wouldMake)) {
      if (!linkAt.empty())
        return Failed(item, L"Not restoring registry key " + item.place + L": " + linkAt + L" is a registry link.",
                      error);
      if (error == kErrorFileNotFound || error == kErrorPathNotFound)
        return Failed(item, L"Restoring registry key " + item.place + L" failed: the key above it is not there.",
                      error);
      return Failed(item, L"Restoring registry key " + item.place + L" failed (" + ErrorWords(error) + L")!", error);
    }
    const std::wstring& name = names.back();
    if (ctx_.run.Preview) {
      std::unique_ptr<IRegKey> existing;
      if (!wouldMake && parent->OpenChild(name, kKeyRead, existing) != kErrorFileNotFound)
        return Unsure(item) ? NotReached(item) : Kept(item);
      std::wstring path = RegistryRootName(root);
      for (std::size_t i = 0; i < names.size(); ++i) path += (i ? L"\\" : L"") + names[i];
      wouldMakeKeys_.insert(ToUpperAscii(path));  // where the key is now, as OpenParentKey looks
      return Done(item, L"Would restore registry key " + item.place);
    }
    bool created = false;
    if (Win32Error error = parent->CreateChild(name, kKeyMakeAccess, key, created))
      return Failed(item, L"Restoring registry key " + item.place + L" failed (" + ErrorWords(error) + L")!", error);
    if (!created) return Unsure(item) ? NotReached(item) : Kept(item);
    std::wstring failedAt;
    if (Win32Error error = SetValues(item, *key, failedAt))
      return Failed(item,
                    failedAt.empty() ? L"Restoring registry key " + item.place +
                                           L" failed: its kept values cannot be read (" + ErrorWords(error) + L")!"
                                     : L"Restoring registry key " + item.place + L" failed at its value \"" + failedAt +
                                           L"\" (" + ErrorWords(error) + L")!",
                    error);
    Done(item, L"Restored registry key " + item.place);
  }

  // The key's values as kept: in the manifest of an older backup, else one at a time from the journal
  // and the key's values file, opened inside the held folder by the key's number.
  Win32Error SetValues(const BackupItem& item, IRegKey& key, std::wstring& failedAt) {
    auto set = [&](const BackedUpValue& value) {
      const Win32Error error = key.SetValue(value.name, value.type, value.data);
      if (error) failedAt = value.name;
      return error;
    };
    if (!journal_) {
      for (const BackedUpValue& value : item.values)
        if (Win32Error error = set(value)) return error;
      return kErrorSuccess;
    }
    if (!item.valueCount) return kErrorSuccess;
    // A key whose values are all small has no values file: its lines hold them.
    std::unique_ptr<IOpenEntry> data;
    const Win32Error error = OpenStored(KeptValuesPath(item.number), EntryAccess::Query, data);
    if (error && error != kErrorFileNotFound && error != kErrorPathNotFound) return error;
    return ForEachKeptValue(*journal_, data.get(), item, set);
  }

  // A user's hive is where it is now: loaded by Windows under the user's SID when they are signed
  // in, else loaded here from their profile as the run loads it, whichever way the run found it.
  // hive: below HKEY_USERS, changed to where the hive is now.
  Win32Error FindHive(std::wstring& hive) {
    constexpr std::wstring_view kClasses = L"_Classes";
    std::wstring sid = hive;
    const bool classes = sid.size() > kClasses.size() &&
                         EqualsNoCase(std::wstring_view(sid).substr(sid.size() - kClasses.size()), kClasses);
    if (classes) sid.resize(sid.size() - kClasses.size());
    if (StartsWithNoCase(sid, kOwnHivePrefix)) sid.erase(0, std::wstring_view(kOwnHivePrefix).size());
    if (!IsUserSid(sid)) return kErrorSuccess;  // no person's hive (.DEFAULT): where it was
    const std::wstring suffix = classes ? std::wstring(kClasses) : std::wstring();
    // The file held loaded here is the user's hive, whatever stands under their SID since: a user
    // signing in meanwhile gets a temporary profile, which Windows throws away at sign-out.
    if (loaded_ && EqualsNoCase(loaded_->Name(), OwnHiveName(sid) + suffix)) {
      hive = loaded_->Name();
      return kErrorSuccess;
    }
    std::unique_ptr<IRegKey> signedIn;
    std::wstring linkAt;
    if (OpenKeyWithoutLinks(ctx_.os.registry, RegRoot::Users, sid + suffix, kKeyRead, signedIn, linkAt) !=
            kErrorFileNotFound ||
        !linkAt.empty()) {
      hive = sid + suffix;  // a link or a failure shows as the key is opened
      return kErrorSuccess;
    }
    ReleaseHive();
    const auto profile = std::find_if(profiles_.begin(), profiles_.end(),
                                      [&sid](const UserProfile& p) { return EqualsNoCase(p.Sid, sid); });
    if (profile == profiles_.end()) return kErrorFileNotFound;
    if (Win32Error error = LoadSignedOutHive(ctx_, *profile, classes, loaded_)) return error;
    loadedAccount_ = profile->Account;
    hive = loaded_->Name();
    return kErrorSuccess;
  }

  // Unloads the hive loaded for the keys just put back: a user signing in meanwhile would get a
  // temporary profile.
  void ReleaseHive() {
    if (!loaded_) return;
    if (Win32Error error = loaded_->Unload()) {
      ctx_.status.PostStatusLine(L"The registry of " + loadedAccount_ + L" could not be unloaded from HKEY_USERS\\" +
                                 loaded_->Name() + L" (error " + ErrorCodeText(error) + L").");
      ++ctx_.run.ErrorCount;
    }
    loaded_.reset();
  }

  void PutBackDriverPackage(const BackupItem& item) {
    const std::wstring label = item.name.empty() ? item.place : item.name;
    const std::wstring inf = JoinPath(folder_, item.stored);
    // Added by path: checked to be inside the held folder, which only administrators can change.
    std::unique_ptr<IOpenEntry> entry;
    std::wstring finalPath;
    Win32Error error = OpenStored(item.stored, EntryAccess::Query, entry);
    if (!error && (!entry->FinalPath(finalPath) || !SamePlace(finalPath, inf))) error = kErrorNotTheListedEntry;
    if (error)
      return Failed(item,
                    L"Adding the driver package " + label + L" again failed: " + inf + L" cannot be used (" +
                        ErrorWords(error) + L").",
                    error);
    if (Unsure(item) && ctx_.os.files.GetAttributes(item.place) != kInvalidFileAttributes) return NotReached(item);
    if (ctx_.run.Preview) return Done(item, L"Would add the driver package " + label + L" again");
    std::wstring published;
    if ((error = ctx_.os.driverStore.AddDriverPackage(inf, published)))
      return Failed(item, L"Adding the driver package " + label + L" again failed (" + ErrorWords(error) + L")!",
                    error);
    Done(item, L"Added the driver package " + label + L" again as " + published);
  }

  std::wstring ClosingLine() const {
    const std::wstring done = std::to_wstring(ctx_.run.DoneCount), failed = std::to_wstring(ctx_.run.ErrorCount);
    std::wstring line = ctx_.run.Preview
                            ? L"Restore preview finished: " + done + L" would be put back, " + failed + L" would not."
                            : L"Restore finished: " + done + L" put back, " + failed + L" not.";
    if (cannot_) line += L" " + std::to_wstring(cannot_) + L" cannot be put back.";
    if (notReached_) line += L" " + std::to_wstring(notReached_) + L" not reached by the run.";
    return line;
  }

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

}  // namespace

void RunRestore(CleanupContext& ctx, const std::wstring& backupFolder) {
  ctx.run.RunStarted = true;
  ctx.run.StartedAt = std::chrono::system_clock::now();
  ctx.run.Stop.StartClock(ctx.os.clock);
  RunEndStep(ctx, L"Starting the log", [&] {
    BeginKeptLog(ctx);
    SayWhereLogIs(ctx);
    ReportRunStart(ctx, RunKind::Restore);
  });
  if (!ctx.run.GuardLine.empty()) ctx.status.ShowStatusLine(ctx.run.GuardLine);
  Restore restore(ctx, backupFolder);
  // A hive a dead run left loaded would keep its keys from going back.
  RunWorkStage(ctx, L"Repairing an interrupted run", nullptr, [&] { RepairInterruptedRun(ctx, false); });
  RunWorkStage(ctx, L"Restoring", nullptr, [&] { restore.Run(); });
  restore.End();
  ctx.run.EndedAt = std::chrono::system_clock::now();
  RunEndStep(ctx, L"Writing the restore's event", [&] { ReportRunEnd(ctx, RunKind::Restore, {}, restore.Outcome()); });
  FinishKeptLog(ctx);  // a restore's lines reach its log on this thread, the last of them by now
}

}  // namespace kdc
