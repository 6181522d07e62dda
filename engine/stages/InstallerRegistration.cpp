/*
 * Answers questions about one product's Windows Installer registration and deletes that
 * registration from the machine's registry. A braced product code is first turned into the packed
 * form that names the installer's keys; when that form comes out empty, the queries answer false
 * and the removal touches only the uninstall entry. Removal runs from the product and feature keys
 * through the upgrade codes and the data kept per SID to the uninstall entry, with one success
 * flag deciding whether the next step may start.
 */
#include "engine/stages/InstallerRegistration.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/safety/WindowsFolders.h"
#include "engine/stages/FileRemoval.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/RegistryCleanup.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr const wchar_t* kUpgradeCodeKeys[] = {kInstallerUpgradeCodesKey, kInstallerUpgradeCodesKey2};
constexpr const wchar_t* kInstallerFolder = L"Installer";  // below the Windows folder: the cached packages
constexpr std::uint32_t kReadWrite = kKeyRead | kKeyWrite;
constexpr std::uint32_t kKeyNameCapacity = 256;
constexpr std::uint32_t kValueNameCapacity = 16384;
constexpr std::uint32_t kPathCapacity = kMaxPathChars;

bool Absent(Win32Error error) { return error == kErrorFileNotFound || error == kErrorPathNotFound; }

// Collects the names before the caller acts on them, so a caller may delete subkeys while walking
// the list; deleting during an enumeration by index would shift the rest and skip some. A key that
// cannot be opened gives an empty list.
std::vector<std::wstring> SubkeyNames(CleanupContext& ctx, const std::wstring& path) {
  std::vector<std::wstring> names;
  std::unique_ptr<IRegKey> key;
  if (ctx.os.registry.OpenKey(RegRoot::LocalMachine, path, kKeyRead, key) != kErrorSuccess) return names;
  std::wstring name;
  for (std::uint32_t index = 0; key->EnumSubKey(index, kKeyNameCapacity, name) == kErrorSuccess; ++index)
    names.push_back(name);
  return names;
}

// Only the value's presence matters, so the capacity is one character: "more data" proves it
// exists just as success does.
bool HasValue(IRegKey& key, const std::wstring& name) {
  std::wstring value;
  RegValueType type = RegValueType::Other;
  const Win32Error error = key.QueryString(name, 1, value, type);
  return error == kErrorSuccess || error == kErrorMoreData;
}

// Empty stands for every failure alike: no key, no value, a type other than text, or text beyond
// the capacity.
std::wstring ReadString(CleanupContext& ctx, const std::wstring& path, const wchar_t* name) {
  std::unique_ptr<IRegKey> key;
  std::wstring value;
  RegValueType type = RegValueType::Other;
  if (ctx.os.registry.OpenKey(RegRoot::LocalMachine, path, kKeyRead, key) != kErrorSuccess ||
      key->QueryString(name, kPathCapacity, value, type) != kErrorSuccess ||
      (type != RegValueType::String && type != RegValueType::ExpandString))
    return {};
  return value;
}

// The keys go one by one; one that cannot go fails the whole removal, one that is not there is no
// failure. The run's record and its line name the product, not each key.
class Removal {
 public:
  explicit Removal(CleanupContext& ctx) : ctx_(ctx) {}
  bool Succeeded() const { return succeeded_; }

  // The subtree is deleted by name through its parent, so the parent is what gets opened for
  // writing. A missing parent means the key is missing too and leaves the flag alone.
  void DeleteKey(const std::wstring& parentPath, const std::wstring& name) {
    std::unique_ptr<IRegKey> parent;
    Win32Error error = ctx_.os.registry.OpenKey(RegRoot::LocalMachine, parentPath, kReadWrite, parent);
    if (!error)
      error = DeleteRegistrySubtree(ctx_, *parent, name, L"HKEY_LOCAL_MACHINE\\" + JoinPath(parentPath, name));
    if (error && !Absent(error)) succeeded_ = false;
  }

  // The product's value below each upgrade code; the upgrade code itself goes with its last product.
  void RemoveUpgradeCodeValues(const std::wstring& codesPath, const std::wstring& packed) {
    for (const auto& upgrade : SubkeyNames(ctx_, codesPath)) {
      const std::wstring path = JoinPath(codesPath, upgrade);
      std::unique_ptr<IRegKey> key;
      // Opened for reading first, so that write access is asked for only on upgrade codes that
      // list this product.
      if (ctx_.os.registry.OpenKey(RegRoot::LocalMachine, path, kKeyRead, key) || !HasValue(*key, packed)) continue;
      key.reset();
      Win32Error error = ctx_.os.registry.OpenKey(RegRoot::LocalMachine, path, kReadWrite, key);
      if (!error) error = key->DeleteValue(packed);
      if (error && !Absent(error)) {
        succeeded_ = false;
        // The remaining upgrade codes are still tried, but the flag stays false and stops the
        // later steps.
        continue;
      }
      std::wstring other;
      // Only "no more items" for both values and subkeys counts as empty; any other error keeps
      // the key. With products A and B listed, deleting A leaves B at index 0, so the upgrade code
      // stays.
      const bool namesOthers = key->EnumValueName(0, kValueNameCapacity, other) != kErrorNoMoreItems ||
                               key->EnumSubKey(0, kKeyNameCapacity, other) != kErrorNoMoreItems;
      // Windows keeps a deleted key until its last handle closes, so this one is closed first.
      key.reset();
      if (!namesOthers) DeleteKey(codesPath, upgrade);
    }
  }

 private:
  CleanupContext& ctx_;
  // Goes from true to false once and is never set back.
  bool succeeded_ = true;
};

// Only a package in Windows' own cache folder, which only administrators can write to, is deleted:
// the value could name any file.
bool IsCachedPackage(CleanupContext& ctx, const std::wstring& path) {
  std::wstring windows;
  if (!GetWindowsFolder(ctx.os.folders, windows)) return false;
  // The trailing backslash keeps a sibling such as "C:\Windows\Installer2\a.msi" from matching the
  // prefix.
  const std::wstring folder = ToUpperAscii(JoinPath(windows, kInstallerFolder)) + L"\\";
  // A path no longer than the prefix names no file; refusing it here also ensures that name.back()
  // below has a character to read.
  if (path.size() <= folder.size() || ToUpperAscii(path).compare(0, folder.size(), folder) != 0) return false;
  const std::wstring name = path.substr(folder.size());
  // A separator would lead into a subfolder or through "..", and a colon would name a stream.
  // Windows drops a trailing dot or space, so such a name would open a different file from the one
  // checked.
  return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos && name.back() != L'.' && name.back() != L' ';
}

}  // namespace

bool IsKnownToInstaller(CleanupContext& ctx, const std::wstring& bracedCode) {
  const std::wstring packed = PackedProductCode(bracedCode);
  std::unique_ptr<IRegKey> key;
  // Only "file not found" means unknown: a key that exists but refuses access still counts as
  // known.
  return !packed.empty() && ctx.os.registry.OpenKey(RegRoot::LocalMachine, JoinPath(kInstallerProductsKey, packed), kKeyRead,
                                                    key) != kErrorFileNotFound;
}

bool CachedPackageMissing(CleanupContext& ctx, const std::wstring& bracedCode) {
  const std::wstring packed = PackedProductCode(bracedCode);
  if (packed.empty()) return false;
  bool missing = false;
  for (const auto& sid : SubkeyNames(ctx, kInstallerUserDataKey)) {
    const std::wstring cached = ReadString(
        ctx, JoinPath(JoinPath(JoinPath(JoinPath(kInstallerUserDataKey, sid), L"Products"), packed), L"InstallProperties"),
        L"LocalPackage");
    if (cached.empty()) continue;
    std::unique_ptr<IOpenEntry> entry;
    const Win32Error error = ctx.os.files.OpenEntry(cached, EntryKind::File, EntryAccess::Query, entry);
    // One package that is present, or fails to open for another reason, settles it for all SIDs:
    // with the first SID's file gone and the second's there, the answer is false.
    if (!Absent(error)) return false;
    missing = true;
  }
  return missing;
}

bool RemoveInstallerRegistration(CleanupContext& ctx, const InstalledProduct& product) {
  // Each step only after the ones before it went: what stays stays whole, package and entry included.
  Removal removal(ctx);
  const std::wstring packed = PackedProductCode(product.code);
  if (!packed.empty()) {
    removal.DeleteKey(kInstallerProductsKey, packed);
    if (removal.Succeeded()) removal.DeleteKey(kInstallerFeaturesKey, packed);
    for (const wchar_t* codes : kUpgradeCodeKeys)
      if (removal.Succeeded()) removal.RemoveUpgradeCodeValues(codes, packed);
    for (const auto& sid : SubkeyNames(ctx, kInstallerUserDataKey)) {
      if (!removal.Succeeded()) break;
      const std::wstring products = JoinPath(JoinPath(kInstallerUserDataKey, sid), L"Products");
      // Read before its key goes; the file follows the key.
      const std::wstring cached =
          ReadString(ctx, JoinPath(JoinPath(products, packed), L"InstallProperties"), L"LocalPackage");
      // A SID without this product is no failure, so the loop goes on to the next.
      removal.DeleteKey(products, packed);
      if (removal.Succeeded() && !cached.empty() && IsCachedPackage(ctx, cached))
        RemoveFile(ctx, L"", cached, RemoveOptions{});
    }
  }
  // The entry goes last: while anything of the registration stays, Programs and Features shows it.
  if (removal.Succeeded() && !product.uninstallKey.empty() && !product.entryName.empty())
    removal.DeleteKey(product.uninstallKey, product.entryName);
  return removal.Succeeded();
}

}  // namespace kdc
