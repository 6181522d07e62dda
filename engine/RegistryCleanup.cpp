#include "engine/RegistryCleanup.h"

#include <memory>

#include "engine/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr const wchar_t* kLinePrefix = L"Deleting registry key: ";
constexpr const wchar_t* kPreviewLinePrefix = L"Would delete registry key: ";
constexpr std::uint32_t kEnumCapacity = 255;
constexpr std::uint32_t kTreeEnumCapacity = 256;
constexpr std::uint32_t kReadWrite = kKeyRead | kKeyWrite;
constexpr std::uint32_t kMaxProductLineRestarts = 1000;

bool UseRegDeleteKeyEx(CleanupContext& ctx) {
  if (!ctx.run.RegDeleteKeyExExported) ctx.run.RegDeleteKeyExExported = ctx.os.registry.HasRegDeleteKeyEx();
  return *ctx.run.RegDeleteKeyExExported;
}

// Deletes the children first, always taking index 0 of the shrinking key; the first child that
// cannot go ends the deletion, and what went before it stays deleted.
Win32Error DeleteSubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name) {
  {
    std::unique_ptr<IRegKey> key;
    if (Win32Error error = parent.OpenSubKey(name, kReadWrite, key)) return error;
    std::wstring child;
    while (key->EnumSubKey(0, kTreeEnumCapacity, child) == kErrorSuccess)
      if (Win32Error error = DeleteSubtree(ctx, *key, child)) return error;
  }
  return parent.DeleteSubKey(name, UseRegDeleteKeyEx(ctx));
}

std::wstring LinePrefix(const CleanupContext& ctx) { return ctx.run.Preview ? kPreviewLinePrefix : kLinePrefix; }

bool IsProductLineName(const std::wstring& name) {
  for (auto line : product::ProductLines)
    if (name.find(line) != std::wstring::npos) return true;
  return false;
}

// A key below which the run deletes: the listed names below the maker's keys of the machine (both
// views) and of every user, or the product-line keys below a user's maker and brand keys.
struct RegistryPlace {
  RegRoot root;
  std::wstring path;
  bool productLines;
};

std::vector<RegistryPlace> RegistryPlaces(CleanupContext& ctx) {
  using product::BrandKey, product::MakerKey, product::MakerKey32;
  std::vector<RegistryPlace> places = {{RegRoot::LocalMachine, std::wstring(MakerKey), false},
                                       {RegRoot::LocalMachine, std::wstring(MakerKey32), false}};
  std::unique_ptr<IRegKey> users;
  if (ctx.os.registry.OpenKey(RegRoot::Users, L"", kKeyRead, users) != kErrorSuccess) return places;
  std::wstring hive;
  for (std::uint32_t index = 0; users->EnumSubKey(index, kEnumCapacity, hive) == kErrorSuccess; ++index) {
    places.push_back({RegRoot::Users, JoinPath(hive, MakerKey), false});
    places.push_back({RegRoot::Users, JoinPath(hive, MakerKey32), false});
    places.push_back({RegRoot::Users, JoinPath(hive, MakerKey), true});
    places.push_back({RegRoot::Users, JoinPath(hive, BrandKey), true});
  }
  return places;
}

std::wstring FullKeyPath(RegRoot root, const std::wstring& path, const std::wstring& name) {
  return JoinPath(RegistryRootName(root) + path, name);
}

}  // namespace

Win32Error DeleteRegistrySubtree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name) {
  return DeleteSubtree(ctx, parent, name);
}

std::vector<std::wstring> BuildRegistryList() {
  return {product::MakerSubkeys.begin(), product::MakerSubkeys.end()};
}

const wchar_t* RegistryRootName(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot: return L"HKEY_CLASSES_ROOT\\";
    case RegRoot::CurrentUser: return L"HKEY_CURRENT_USER\\";
    case RegRoot::LocalMachine: return L"HKEY_LOCAL_MACHINE\\";
    case RegRoot::Users: return L"HKEY_USERS\\";
    default: return L"*\\";
  }
}

bool DeleteRegistryTree(CleanupContext& ctx, IRegKey& parent, const std::wstring& name, const std::wstring& line,
                        const std::wstring& target) {
  if (DeleteSubtree(ctx, parent, name) != kErrorSuccess) return false;
  ctx.status.QueueStatusLine(line);
  ctx.run.Record(ActionKind::RegistryKey, L"delete", target, ActionResult::Done);
  ++ctx.run.DoneCount;
  return true;
}

void DeleteRegistryList(CleanupContext& ctx, RegRoot root, const std::wstring& path,
                        const std::vector<std::wstring>& registryList) {
  std::unique_ptr<IRegKey> key;
  if (ctx.os.registry.OpenKey(root, path, kReadWrite, key) != kErrorSuccess) return;
  const std::wstring prefix = LinePrefix(ctx) + std::wstring(RegistryRootName(root)) + path + L"\\";
  for (const auto& name : registryList)
    DeleteRegistryTree(ctx, *key, name, prefix + name, FullKeyPath(root, path, name));
}

void DeleteProductLineKeys(CleanupContext& ctx, const std::wstring& userPath) {
  std::unique_ptr<IRegKey> key;
  if (ctx.os.registry.OpenKey(RegRoot::Users, userPath, kReadWrite, key) != kErrorSuccess) return;
  std::wstring name;
  std::uint32_t restarts = 0;
  for (std::uint32_t index = 0; key->EnumSubKey(index, kEnumCapacity, name) == kErrorSuccess;) {
    ++index;
    if (!IsProductLineName(name) ||
        !DeleteRegistryTree(ctx, *key, name, LinePrefix(ctx) + name, FullKeyPath(RegRoot::Users, userPath, name)))
      continue;
    // After a deletion the key is smaller: start again from its first subkey. A key that comes
    // back as fast as it is deleted would keep this going for ever.
    if (++restarts == kMaxProductLineRestarts) {
      ctx.status.QueueStatusLine(L"Stopped deleting registry keys under HKEY_USERS\\" + userPath + L" after " +
                                 std::to_wstring(kMaxProductLineRestarts) + L" deletions.");
      return;
    }
    index = 0;
  }
}

void CleanRegistry(CleanupContext& ctx, CleanupJob& job) {
  for (const auto& place : RegistryPlaces(ctx)) {
    if (place.productLines)
      DeleteProductLineKeys(ctx, place.path);
    else
      DeleteRegistryList(ctx, place.root, place.path, job.registryList);
  }
}

std::vector<std::wstring> FindRegistryKeysLeft(CleanupContext& ctx, const std::vector<std::wstring>& registryList) {
  std::vector<std::wstring> found;
  for (const auto& place : RegistryPlaces(ctx)) {
    std::unique_ptr<IRegKey> key;
    if (ctx.os.registry.OpenKey(place.root, place.path, kKeyRead, key) != kErrorSuccess) continue;
    if (place.productLines) {
      std::wstring name;
      for (std::uint32_t index = 0; key->EnumSubKey(index, kEnumCapacity, name) == kErrorSuccess; ++index)
        if (IsProductLineName(name)) found.push_back(FullKeyPath(place.root, place.path, name));
      continue;
    }
    for (const auto& name : registryList) {
      std::unique_ptr<IRegKey> child;
      // A key this run may not open is there all the same.
      const Win32Error error = key->OpenSubKey(name, kKeyRead, child);
      if (error != kErrorFileNotFound && error != kErrorPathNotFound)
        found.push_back(FullKeyPath(place.root, place.path, name));
    }
  }
  return found;
}

}  // namespace kdc
