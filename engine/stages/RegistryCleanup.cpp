#include "engine/stages/RegistryCleanup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "engine/backup/Backup.h"
#include "engine/run/Progress.h"
#include "engine/targets/Places.h"
#include "engine/targets/ProductData.h"
#include "engine/targets/UserProfiles.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr const wchar_t* kLinePrefix = L"Deleting registry key: ";
constexpr const wchar_t* kPreviewLinePrefix = L"Would delete registry key: ";
constexpr const wchar_t* kLinkLinePrefix = L"Deleting registry link: ";
constexpr const wchar_t* kPreviewLinkLinePrefix = L"Would delete registry link: ";
// A key whose subkeys the run deletes; a place it may not change is left alone.
constexpr std::uint32_t kPlaceAccess = kKeyRead | kKeyWrite;
// Each key below is opened as itself and deleted through its own handle.
constexpr std::uint32_t kTreeAccess = kKeyRead | kDelete;
constexpr std::uint32_t kMaxProductLineRestarts = 1000;
// The maker's keys are a few levels deep; a tree deeper than this is no key of theirs, and
// following it further would only spend the stack.
constexpr int kMaxKeyDepth = 64;
constexpr Win32Error kErrorBadKey = 1010;  // ERROR_BADKEY

std::wstring LinePrefix(const CleanupContext& ctx) { return ctx.run.Preview ? kPreviewLinePrefix : kLinePrefix; }


std::wstring UnreadableLine(const std::wstring& fullPath, Win32Error error) {
  return L"Reading the subkeys of " + fullPath + L" failed (" + ErrorNumber(error) + L").";
}

// An enumeration that ended on anything but "no more items" may have passed over keys of the maker's.
void ReportUnreadable(CleanupContext& ctx, const std::wstring& fullPath, Win32Error error) {
  ctx.status.QueueStatusLine(UnreadableLine(fullPath, error));
  ++ctx.run.ErrorCount;
}

// A link goes as itself, through the handle that opened it as itself; what it points to stays.
Win32Error DeleteLink(CleanupContext& ctx, IRegKey& link, const std::wstring& fullPath) {
  if (Win32Error error = link.Delete()) return error;
  ListNotKept(ctx, BackupItemKind::RegistryKey, fullPath, L"", L"a registry link is not kept");
  ctx.status.QueueStatusLine((ctx.run.Preview ? kPreviewLinkLinePrefix : kLinkLinePrefix) + fullPath);
  ctx.run.Record(ActionKind::RegistryKey, L"delete", fullPath, ActionResult::Done);
  ++ctx.run.DoneCount;
  return kErrorSuccess;
}

// Deletes the children first, always taking index 0 of the shrinking key; the first child that
// cannot go ends the deletion, and what went before it stays deleted. Every key is opened by its
// whole counted name as itself, so no name is cut short and no link is followed.
Win32Error DeleteSubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name, const std::wstring& fullPath,
                         int depth, bool& isLink) {
  std::unique_ptr<IRegKey> key;
  if (Win32Error error = parent.OpenChild(name, kTreeAccess, key)) return error;
  isLink = key->IsLink();
  if (isLink) return DeleteLink(ctx, *key, fullPath);
  if (depth == kMaxKeyDepth) {
    ctx.status.QueueStatusLine(L"Stopped deleting registry keys at " + fullPath + L": it lies more than " +
                               std::to_wstring(kMaxKeyDepth) + L" keys deep.");
    ++ctx.run.ErrorCount;
    return kErrorBadKey;
  }
  std::wstring child;
  Win32Error error;
  while ((error = EnumSubKeyName(*key, 0, child)) == kErrorSuccess) {
    bool childIsLink = false;
    if (Win32Error failed = DeleteSubtree(ctx, *key, child, JoinPath(fullPath, child), depth + 1, childIsLink))
      return failed;
  }
  if (error != kErrorNoMoreItems) {
    ReportUnreadable(ctx, fullPath, error);
    return error;
  }
  // Its values are kept just before it goes, after its subkeys: a key that cannot be kept stays.
  KeptItem kept;
  if (!ReadKeyForBackup(ctx, *key, fullPath, kept, error)) {
    ctx.status.QueueStatusLine(L"Kept registry key " + fullPath +
                               L": its values cannot be read for the backup (" + ErrorNumber(error) + L").");
    ++ctx.run.ErrorCount;
    return error;
  }
  error = key->Delete();
  ListOutcome(ctx, kept, !error);
  return error;
}

// The place's key, opened one key at a time from the root, each as itself. linkAt names the link
// found, if any.
Win32Error OpenPlace(CleanupContext& ctx, const RegistryPlace& place, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out, std::wstring& linkAt) {
  return OpenKeyWithoutLinks(ctx.os.registry, place.root, place.Path(), access, out, linkAt);
}

// Opens a place for the run; a link in its way is named once in the run's lines.
bool OpenPlaceForRun(CleanupContext& ctx, const RegistryPlace& place, std::unique_ptr<IRegKey>& out,
                     std::set<std::wstring>& linksNamed) {
  std::wstring linkAt;
  if (OpenPlace(ctx, place, kPlaceAccess, out, linkAt) == kErrorSuccess) return true;
  if (!linkAt.empty() && linksNamed.insert(linkAt).second)
    ctx.status.QueueStatusLine(linkAt + L" is a registry link; nothing is deleted through it.");
  return false;
}

// A listed key without subkeys (most of the maker's are), opened as itself and written into the
// backup ahead of its deletion.
struct KeyReadAhead {
  std::unique_ptr<IRegKey> key;
  KeptItem kept;
};

// The listed keys without subkeys, each read into the backup with its line written ahead, so that
// one flush makes them all durable before the first goes. Anything else (a link, a key with
// subkeys, one that cannot be opened or read) is left to DeleteRegistryTree, which says why.
std::map<std::wstring, KeyReadAhead> ReadLeafKeysAhead(CleanupContext& ctx, IRegKey& key, RegRoot root,
                                                       const std::wstring& path,
                                                       const std::vector<std::wstring>& registryList) {
  std::map<std::wstring, KeyReadAhead> ahead;
  if (!KeepsBackup(ctx)) return ahead;
  for (const auto& name : registryList) {
    KeyReadAhead read;
    std::wstring child;
    Win32Error error;
    if (ahead.count(name) || key.OpenChild(name, kTreeAccess, read.key) || read.key->IsLink() ||
        EnumSubKeyName(*read.key, 0, child) != kErrorNoMoreItems ||
        !ReadKeyForBackup(ctx, *read.key, FullKeyPath(root, JoinPath(path, name)), read.kept, error, true))
      continue;
    ahead.emplace(name, std::move(read));
  }
  if (!ahead.empty() && !MakeKeptDurable(ctx))
    for (auto& [name, read] : ahead)
      read.kept = {read.kept.kind, read.kept.place, {}, 0, L"the backup stopped before it"};
  return ahead;
}

// A key read ahead, deleted through the handle that read it: as DeleteRegistryTree deletes a key
// without subkeys, with the same line and counts.
void DeleteKeyReadAhead(CleanupContext& ctx, KeyReadAhead& read, const std::wstring& line) {
  const Win32Error error = read.key->Delete();
  read.key.reset();
  ListOutcome(ctx, read.kept, !error);
  if (error) return;
  ctx.status.QueueStatusLine(line);
  ctx.run.Record(ActionKind::RegistryKey, L"delete", read.kept.place, ActionResult::Done);
  ++ctx.run.DoneCount;
}

void DeleteListedNames(CleanupContext& ctx, IRegKey& key, RegRoot root, const std::wstring& path,
                       const std::vector<std::wstring>& registryList) {
  const std::wstring prefix = LinePrefix(ctx) + FullKeyPath(root, path) + L"\\";
  std::map<std::wstring, KeyReadAhead> ahead = ReadLeafKeysAhead(ctx, key, root, path, registryList);
  for (const auto& name : registryList) {
    if (ctx.run.Stop.Due(ctx.os.clock)) break;
    auto found = ahead.find(name);
    if (found == ahead.end()) {
      DeleteRegistryTree(ctx, key, name, prefix + name, FullKeyPath(root, JoinPath(path, name)));
    } else {
      DeleteKeyReadAhead(ctx, found->second, prefix + name);
      ahead.erase(found);
    }
  }
  // Read but left in place by a stop: the backup says they stayed.
  for (auto& [name, read] : ahead) ListOutcome(ctx, read.kept, false);
}

void DeleteProductLines(CleanupContext& ctx, IRegKey& key, const std::wstring& userPath) {
  const std::wstring fullPath = FullKeyPath(RegRoot::Users, userPath);
  std::wstring name;
  std::uint32_t restarts = 0;
  std::uint32_t index = 0;
  Win32Error error;
  while ((error = EnumSubKeyName(key, index, name)) == kErrorSuccess) {
    if (ctx.run.Stop.Due(ctx.os.clock)) return;
    ++index;
    if (!IsProductLineName(name) ||
        !DeleteRegistryTree(ctx, key, name, LinePrefix(ctx) + name, JoinPath(fullPath, name)))
      continue;
    // After a deletion the key is smaller: start again from its first subkey. A key that comes
    // back as fast as it is deleted would keep this going for ever.
    if (++restarts == kMaxProductLineRestarts) {
      ctx.status.QueueStatusLine(L"Stopped deleting registry keys under " + fullPath + L" after " +
                                 std::to_wstring(kMaxProductLineRestarts) + L" deletions.");
      return;
    }
    index = 0;
  }
  if (error != kErrorNoMoreItems) ReportUnreadable(ctx, fullPath, error);
}

// Every handle opened here is closed before it returns: a hive the run loaded can then be unloaded.
void CleanPlace(CleanupContext& ctx, const RegistryPlace& place, const std::vector<std::wstring>& registryList,
                std::set<std::wstring>& linksNamed) {
  std::unique_ptr<IRegKey> key;
  if (!OpenPlaceForRun(ctx, place, key, linksNamed)) return;
  if (place.productLines)
    DeleteProductLines(ctx, *key, place.Path());
  else
    DeleteListedNames(ctx, *key, place.root, place.Path(), registryList);
}

void FindPlaceKeysLeft(CleanupContext& ctx, const RegistryPlace& place, const std::vector<std::wstring>& registryList,
                       RegistryKeysLeft& left) {
  std::unique_ptr<IRegKey> key;
  std::wstring linkAt;
  if (OpenPlace(ctx, place, kKeyRead, key, linkAt) != kErrorSuccess) return;
  const std::wstring path = FullKeyPath(place.root, place.Path());
  if (place.productLines) {
    std::wstring name;
    std::uint32_t index = 0;
    Win32Error error;
    for (; (error = EnumSubKeyName(*key, index, name)) == kErrorSuccess; ++index)
      if (IsProductLineName(name)) left.keys.push_back(JoinPath(path, name));
    if (error != kErrorNoMoreItems) left.unreadable.push_back(UnreadableLine(path, error));
    return;
  }
  for (const auto& name : registryList) {
    std::unique_ptr<IRegKey> child;
    // A key this run may not open is there all the same.
    const Win32Error error = key->OpenChild(name, kKeyRead, child);
    if (error != kErrorFileNotFound && error != kErrorPathNotFound) left.keys.push_back(JoinPath(path, name));
  }
}

}  // namespace

// A link on the way (a user can make one in their own hive) leads out of the maker's keys and is
// not followed.
Win32Error DeleteRegistrySubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name,
                                 const std::wstring& fullPath) {
  bool isLink = false;
  return DeleteSubtree(ctx, parent, name, fullPath, 0, isLink);
}

std::vector<std::wstring> BuildRegistryList() { return {product::MakerSubkeys.begin(), product::MakerSubkeys.end()}; }


bool DeleteRegistryTree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name, const std::wstring& line,
                        const std::wstring& target) {
  bool isLink = false;
  if (DeleteSubtree(ctx, parent, name, target, 0, isLink) != kErrorSuccess) return false;
  if (isLink) return true;  // it had its own line
  ctx.status.QueueStatusLine(line);
  ctx.run.Record(ActionKind::RegistryKey, L"delete", target, ActionResult::Done);
  ++ctx.run.DoneCount;
  return true;
}

void DeleteRegistryList(CleanupContext& ctx, RegRoot root, const std::wstring& path,
                        const std::vector<std::wstring>& registryList) {
  std::unique_ptr<IRegKey> key;
  std::wstring linkAt;
  if (OpenPlace(ctx, RegistryPlace{root, L"", path, false}, kPlaceAccess, key, linkAt) != kErrorSuccess) return;
  DeleteListedNames(ctx, *key, root, path, registryList);
}

void DeleteProductLineKeys(CleanupContext& ctx, const std::wstring& userPath) {
  std::unique_ptr<IRegKey> key;
  std::wstring linkAt;
  if (OpenPlace(ctx, RegistryPlace{RegRoot::Users, L"", userPath, true}, kPlaceAccess, key, linkAt) != kErrorSuccess)
    return;
  DeleteProductLines(ctx, *key, userPath);
}

void CleanRegistry(CleanupContext& ctx, CleanupJob& job) {
  Win32Error usersError;
  const std::vector<RegistryPlace> places = RegistryPlaces(ctx, usersError);
  if (usersError) ReportUnreadable(ctx, L"HKEY_USERS", usersError);
  std::set<std::wstring> linksNamed;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (ctx.run.Stop.Due(ctx.os.clock)) return;
    if (ctx.progress) ctx.progress->Step(i, places.size());
    CleanPlace(ctx, places[i], job.RegistryList, linksNamed);
  }
  if (ctx.progress) ctx.progress->Step(places.size(), places.size());
}

void CleanUserHive(CleanupContext& ctx, const std::wstring& hive, const std::vector<std::wstring>& registryList) {
  std::vector<RegistryPlace> places;
  AddHivePlaces(hive, places);
  std::set<std::wstring> linksNamed;
  for (const auto& place : places) CleanPlace(ctx, place, registryList, linksNamed);
}

std::vector<std::wstring> FindUserHiveKeysLeft(CleanupContext& ctx, const std::wstring& hive,
                                               const std::vector<std::wstring>& registryList) {
  std::vector<RegistryPlace> places;
  AddHivePlaces(hive, places);
  RegistryKeysLeft left;
  for (const auto& place : places) FindPlaceKeysLeft(ctx, place, registryList, left);
  return left.keys;
}

RegistryKeysLeft FindRegistryKeysLeft(CleanupContext& ctx, const std::vector<std::wstring>& registryList) {
  RegistryKeysLeft left;
  Win32Error usersError;
  const std::vector<RegistryPlace> places = RegistryPlaces(ctx, usersError);
  if (usersError) left.unreadable.push_back(UnreadableLine(L"HKEY_USERS", usersError));
  for (const auto& place : places) FindPlaceKeysLeft(ctx, place, registryList, left);
  return left;
}

void CleanProfileHives(CleanupContext& ctx, CleanupJob& job) {
  ForEachUnloadedHive(ctx, job.Profiles, true, [&](const UserProfile& profile, const std::wstring& hive) {
    ctx.status.QueueStatusLine((ctx.run.Preview ? L"Checking the registry of " : L"Cleaning the registry of ") +
                               profile.Account + L" (HKEY_USERS\\" + hive + L")...");
    CleanUserHive(ctx, hive, job.RegistryList);
  });
}

std::vector<std::wstring> FindProfileHiveKeysLeft(CleanupContext& ctx, const CleanupJob& job) {
  std::vector<std::wstring> left;
  ForEachUnloadedHive(ctx, job.Profiles, false, [&](const UserProfile&, const std::wstring& hive) {
    for (auto& key : FindUserHiveKeysLeft(ctx, hive, job.RegistryList)) left.push_back(std::move(key));
  });
  return left;
}

}  // namespace kdc
