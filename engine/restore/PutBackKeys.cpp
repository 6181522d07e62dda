/*
 * Puts registry keys and their values back. For a key under HKEY_USERS the user's hive is found
 * first, or loaded from the profile when the user is signed out; then the parent key is opened
 * without following links, the key is made and its values are set. A key that already exists is
 * left alone. The loaded hive is kept between items, so keys of the same hive share one load, and
 * it has to be released after the last of them.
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

// Opens the key above the last name: for SOFTWARE, Vendor, App that is "SOFTWARE\Vendor", and for
// a single name the path is empty. When wouldMake is set, it succeeds with out left empty, as the
// parent exists only in the preview's notes.
Win32Error RestoreRun::OpenParentKey(const std::vector<std::wstring>& names, RegRoot root,
                                     std::unique_ptr<IRegKey>& out, std::wstring& linkAt, bool& wouldMake) {
  std::wstring path;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) path += (i ? L"\\" : L"") + names[i];
  wouldMake = wouldMakeKeys_.count(ToUpperAscii(RegistryRootName(root) + path)) > 0;
  if (wouldMake) return kErrorSuccess;
  return OpenKeyWithoutLinks(ctx_.os.registry, root, path, kKeyMakeAccess, out, linkAt);
}

void RestoreRun::PutBackKey(const BackupItem& item) {
  RegRoot root;
  std::vector<std::wstring> names;
  SplitKeyPath(item.place, root, names);  // checked with the manifest
  // FindHive may replace the first name with the name the hive has now. From here on the names say
  // where the key is opened, while item.place stays as recorded for the messages. This comes
  // before any key is opened, since it may unload the hive of the previous item, which Windows
  // refuses while keys in it are open.
  if (root == RegRoot::Users)
    if (Win32Error error = FindHive(names[0]))
      return Failed(item,
                    L"Restoring registry key " + item.place + L" failed: the registry of its user cannot be loaded (" +
                        ErrorWords(error) + L").",
                    error);
  std::unique_ptr<IRegKey> parent, key;
  std::wstring linkAt;
  bool wouldMake = false;
  if (Win32Error error = OpenParentKey(names, root, parent, linkAt, wouldMake)) {
    // Tested before the error codes, so that a link is named as the reason whatever error came
    // with it.
    if (!linkAt.empty())
      return Failed(item, L"Not restoring registry key " + item.place + L": " + linkAt + L" is a registry link.",
                    error);
    if (error == kErrorFileNotFound || error == kErrorPathNotFound)
      return Failed(item, L"Restoring registry key " + item.place + L" failed: the key above it is not there.", error);
    return Failed(item, L"Restoring registry key " + item.place + L" failed (" + ErrorWords(error) + L")!", error);
  }
  const std::wstring& name = names.back();
  if (ctx_.run.Preview) {
    std::unique_ptr<IRegKey> existing;
    // Any result but "not found" counts as an existing key, also one that cannot be read. With
    // wouldMake set there is no parent handle to ask.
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
  // Creating and looking are one call, so no key can appear in between; one that was already there
  // keeps its values untouched.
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

// Takes the values from the item itself when there is no journal, otherwise from the journal and
// the item's values file. Stops at the first value that fails, leaving those before it set.
Win32Error RestoreRun::SetValues(const BackupItem& item, IRegKey& key, std::wstring& failedAt) {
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
  // A missing file leaves data empty and goes on; other errors mean the file may exist but cannot
  // be used.
  if (error && error != kErrorFileNotFound && error != kErrorPathNotFound) return error;
  return ForEachKeptValue(*journal_, data.get(), item, set);
}

// Takes the hive name recorded in the backup and replaces it with the one to open now; on an error
// it stays unchanged. The "_Classes" ending is cut first, then the prefix of hives the cleaner
// loads itself, which leaves the bare SID; the ending is put back for the lookups, because a
// user's classes are a hive of their own.
Win32Error RestoreRun::FindHive(std::wstring& hive) {
  constexpr std::wstring_view kClasses = L"_Classes";
  std::wstring sid = hive;
  // The name must be longer than the ending, so that "_Classes" alone is not cut down to nothing.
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
  // Only a plain "not found" with no link on the way means that the user's hive is not loaded and
  // has to be loaded here.
  if (OpenKeyWithoutLinks(ctx_.os.registry, RegRoot::Users, sid + suffix, kKeyRead, signedIn, linkAt) !=
          kErrorFileNotFound ||
      !linkAt.empty()) {
    hive = sid + suffix;  // a link or a failure shows as the key is opened
    return kErrorSuccess;
  }
  // One hive is held at a time. Going from a user's main hive to their classes also unloads the
  // one and loads the other.
  ReleaseHive();
  const auto profile = std::find_if(profiles_.begin(), profiles_.end(),
                                    [&sid](const UserProfile& p) { return EqualsNoCase(p.Sid, sid); });
  // Only profiles the run lists are loaded; for another SID the key is reported as failed.
  if (profile == profiles_.end()) return kErrorFileNotFound;
  if (Win32Error error = LoadSignedOutHive(ctx_, *profile, classes, loaded_)) return error;
  // Kept for the message in ReleaseHive, which could otherwise name only the hive.
  loadedAccount_ = profile->Account;
  hive = loaded_->Name();
  return kErrorSuccess;
}

// Does nothing when no hive is held. The keys opened in the hive must be closed by now;
// PutBackKey's handles are local and close as it returns.
void RestoreRun::ReleaseHive() {
  if (!loaded_) return;
  if (Win32Error error = loaded_->Unload()) {
    ctx_.status.PostStatusLine(L"The registry of " + loadedAccount_ + L" could not be unloaded from HKEY_USERS\\" +
                               loaded_->Name() + L" (" + ErrorNumber(error) + L").");
    ++ctx_.run.ErrorCount;
  }
  // Let go even after a failed unload, so that FindHive does not take this hive for one still
  // held.
  loaded_.reset();
}

}  // namespace kdc::restore
