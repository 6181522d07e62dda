/*
 * Finds the published driver packages that belong to the maker and uninstalls them. Each oemN.inf
 * in the INF folder is read and decoded, and OwnerOf judges it by its provider and USB vendors;
 * only packages found to be the maker's alone reach RemoveDriverPackage. That step takes the
 * backup copy first, then uninstalls, and enters the outcome in the run's record, counters and
 * restart flag. The search finishes before the first removal, so uninstalling cannot disturb the
 * folder listing.
 */
#include "engine/stages/DriverPackages.h"

#include "engine/backup/Backup.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// Far above any scanner driver's INF; a larger file is reported and left, not held in memory.
constexpr std::size_t kMaxInfBytes = 16u << 20;
// A chunk shorter than this is what ends the reading, so the same constant must be both the size
// asked for and the size compared with.
constexpr std::size_t kReadChunk = 256u << 10;
constexpr std::wstring_view kUsbVendorPrefix = L"USB\\VID_";

enum class ReadResult { Text, Unreadable, TooLarge, NotText };

// "oem", a number, ".inf", in any case: the names Windows gives the packages it publishes. The
// folder's wildcard match is not enough on its own, since it also matches short 8.3 names.
bool IsPublishedInfName(const std::wstring& name) {
  const std::wstring upper = ToUpperAscii(name);
  // The shortest name that passes is "oem1.inf", 8 characters; "oem.inf" has 7 and no number. The
  // length test also keeps the compare positions below within the text.
  if (upper.size() < 8 || upper.compare(0, 3, L"OEM") != 0 || upper.compare(upper.size() - 4, 4, L".INF") != 0)
    return false;
  // Checks what lies between "OEM" and ".INF": "oem12.inf" passes, "oemsetup.inf" does not.
  for (std::size_t i = 3; i < upper.size() - 4; ++i)
    if (upper[i] < L'0' || upper[i] > L'9') return false;
  return true;
}

ReadResult ReadInf(IFileSystem& files, const std::wstring& path, std::wstring& text) {
  std::vector<std::uint8_t> bytes, chunk;
  for (;;) {
    if (!files.ReadBytes(path, bytes.size(), kReadChunk, chunk)) return ReadResult::Unreadable;
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    // Tested before the short-chunk exit, so a file a few bytes over the limit is refused even
    // when its last chunk is short. 64 full chunks make exactly 16 MB and still pass; at most one
    // chunk beyond the limit is ever held.
    if (bytes.size() > kMaxInfBytes) return ReadResult::TooLarge;
    if (chunk.size() < kReadChunk) break;
  }
  return DecodeInfText(bytes, text) ? ReadResult::Text : ReadResult::NotText;
}

// The vendor of a "USB\VID_xxxx" or "USB\VID_xxxx&..." id, upper-cased; empty for any other id.
std::wstring UsbVendorOf(const std::wstring& hardwareId) {
  const std::wstring id = ToUpperAscii(hardwareId);
  // The prefix has 8 characters and the vendor 4, so end is 12.
  const std::size_t end = kUsbVendorPrefix.size() + 4;
  if (id.size() < end || id.compare(0, kUsbVendorPrefix.size(), kUsbVendorPrefix) != 0) return {};
  // Anything but "&" after the fourth character means the vendor part is longer than four, and
  // such an id is not cut down to a vendor it does not name.
  if (id.size() > end && id[end] != L'&') return {};
  return id.substr(kUsbVendorPrefix.size(), 4);
}

// The file name of the package's driver-store copy, else the original name Windows recorded when
// it published the INF. Windows answers the latter with the INF's own name when it kept none.
std::wstring OriginalNameOf(IDriverStore& store, const std::wstring& path, const std::wstring& publishedName) {
  std::wstring found;
  if (store.DriverStoreLocation(path, found) && !LeafName(found).empty()) return LeafName(found);
  if (store.OriginalInfName(path, found)) {
    // LeafName reduces the answer to a file name, so the comparison with the published name is not
    // thrown off by a folder.
    found = LeafName(found);
    if (!found.empty() && ToUpperAscii(found) != ToUpperAscii(publishedName)) return found;
  }
  return {};
}

void RemoveDriverPackage(CleanupContext& ctx, const DriverPackage& package, bool useDiUninstall) {
  // Copied before the uninstall, which takes the package out of the driver store and would leave
  // nothing to copy.
  const KeptItem kept = CopyDriverPackage(ctx, package.path, package.originalName);
  bool restart = false;
  // The newer call takes the INF's full path and can report that a restart is needed; the older
  // one takes only the published name and leaves restart false.
  const Win32Error error = useDiUninstall ? ctx.os.driverStore.DiUninstallDriverW(package.path, restart)
                                          : ctx.os.driverStore.SetupUninstallOEMInfW(package.publishedName);
  if (error != kErrorSuccess) {
    ctx.status.PostStatusLine(L"Removing driver package " + PackageNames(package) +
                              (ctx.run.Preview ? L" would fail!" : L" failed! Error " + ErrorCodeText(error) + L"."));
    ctx.run.Record(ActionKind::DriverPackage, L"remove", PackageNames(package), ActionResult::Failed, error);
    ++ctx.run.ErrorCount;
    ListOutcome(ctx, kept, false);
    return;
  }
  if (ctx.run.Preview)
    ctx.status.PostStatusLine(L"Would remove driver package: " + PackageNames(package));
  else
    ctx.status.PostStatusLine(L"Removed driver package: " + PackageNames(package) +
                              (restart ? L"; Windows must restart to finish." : L""));
  // Only ever set, never cleared, so a later package that needs no restart cannot undo an earlier
  // one's need.
  if (restart) ctx.run.RestartRequired = true;
  ListOutcome(ctx, kept, true);
  // A package waiting for the restart is recorded as scheduled, yet counts as done below, since
  // the uninstall itself succeeded.
  ctx.run.Record(ActionKind::DriverPackage, L"remove", PackageNames(package),
                 restart ? ActionResult::ScheduledAtRestart : ActionResult::Done);
  ++ctx.run.DoneCount;
}

}  // namespace

std::wstring PackageNames(const DriverPackage& package) {
  return package.publishedName + L" (" +
         (package.originalName.empty() ? std::wstring(L"original name not known") : package.originalName) + L")";
}

PackageOwner OwnerOf(const InfFacts& facts) {
  // The provider alone settles it, even when the package also lists other vendors' ids. Only the
  // provider is upper-cased, so the marker has to be in upper case to match.
  if (ToUpperAscii(facts.provider).find(product::PublisherMarker) != std::wstring::npos) return PackageOwner::Maker;
  bool maker = false, others = false;
  for (const auto& id : facts.hardwareIds) {
    const std::wstring vendor = UsbVendorOf(id);
    // Ids that are not of the USB vendor form speak for nobody: they neither make a package the
    // maker's nor mark it as shared.
    if (vendor.empty()) continue;
    (vendor == product::ScannerVendorId ? maker : others) = true;
  }
  // A package without USB vendor ids ends up here as well, and so stays.
  if (!maker) return PackageOwner::Other;
  return others ? PackageOwner::SharedWithOtherMakers : PackageOwner::Maker;
}

std::vector<DriverPackage> FindMakersDriverPackages(CleanupContext& ctx, bool say) {
  std::vector<DriverPackage> packages;
  std::wstring windows;
  // Without the Windows folder or a listing the result is empty and no line is posted, which
  // callers cannot tell from a system that has no such package.
  if (!GetWindowsFolder(ctx.os.folders, windows)) return packages;
  const std::wstring infFolder = windows + L"\\INF";
  std::vector<FindEntry> entries;
  if (!ctx.os.files.FindEntries(infFolder + L"\\oem*.inf", entries)) return packages;
  for (const auto& entry : entries) {
    if ((entry.attributes & kFileAttributeDirectory) || !IsPublishedInfName(entry.name)) continue;
    DriverPackage package{entry.name, infFolder + L"\\" + entry.name, {}};
    std::wstring text;
    const ReadResult read = ReadInf(ctx.os.files, package.path, text);
    // An INF that cannot be judged is skipped whatever say is; say only governs whether the user
    // is told.
    if (read != ReadResult::Text) {
      if (say)
        ctx.status.PostStatusLine(L"Skipped driver package " + entry.name + L": its INF file " +
                                  (read == ReadResult::TooLarge  ? L"is larger than 16 MB."
                                   : read == ReadResult::NotText ? L"is not text."
                                                                 : L"cannot be read."));
      continue;
    }
    const PackageOwner owner = OwnerOf(ReadInfFacts(text));
    if (owner == PackageOwner::Other) continue;
    package.originalName = OriginalNameOf(ctx.os.driverStore, package.path, package.publishedName);
    // The original name is looked up before this branch because the line about a kept package
    // names it too.
    if (owner == PackageOwner::SharedWithOtherMakers) {
      if (say)
        ctx.status.PostStatusLine(L"Kept driver package " + PackageNames(package) +
                                  L": it also serves other makers' devices.");
    } else {
      packages.push_back(std::move(package));
    }
  }
  return packages;
}

void RemoveDriverPackages(CleanupContext& ctx) {
  const std::vector<DriverPackage> packages = FindMakersDriverPackages(ctx);
  if (packages.empty()) return;
  // Where newdev.dll lacks it (before Windows 10 1703), the older call removes the published INF.
  const bool useDiUninstall = ctx.os.driverStore.HasDiUninstallDriver();
  for (const auto& package : packages) {
    // Asked before each package, so a stop never interrupts a removal under way; the packages not
    // yet reached stay installed and get no record here.
    if (ctx.run.Stop.Due(ctx.os.clock)) return;
    RemoveDriverPackage(ctx, package, useDiUninstall);
  }
}

}  // namespace kdc
