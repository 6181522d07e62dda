#include "engine/stages/LeftoverCheck.h"

#include <set>

#include "engine/formats/NumberPatterns.h"
#include "engine/stages/DriverPackages.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/stages/ScannerDevices.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/UserProfiles.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// Whether an entry that no path reaches is still listed in its folder.
bool ListedInFolder(IFileSystem& files, const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  std::vector<FindEntry> entries;
  if (slash == std::wstring::npos || !files.FindEntries(path.substr(0, slash) + L"\\*", entries)) return false;
  const std::wstring name = path.substr(slash + 1);
  for (const auto& entry : entries)
    if (EqualsNoCase(entry.name, name)) return true;
  return false;
}

}  // namespace

void FindFilesLeft(CleanupContext& ctx, const FileList& fileList, std::vector<FoundItem>& found) {
  std::set<std::wstring> seen;
  auto look = [&](const std::wstring& path, bool isFolder, bool unreachable = false) {
    // What was kept as Windows' own is no leftover of the maker's.
    if (!seen.insert(ToUpperAscii(path)).second || ctx.run.SparedForWindows.count(ToUpperAscii(path))) return;
    if (unreachable ? ListedInFolder(ctx.os.files, path) : ctx.os.files.GetAttributes(path) != kInvalidFileAttributes)
      found.push_back({isFolder ? ActionKind::Folder : ActionKind::File, path});
  };
  for (const auto& entry : fileList.entries) {
    if (entry.unreachable) {
      look(entry.path, entry.options.IsFolder, true);
      continue;
    }
    const NumberPattern pattern = entry.numberTemplate ? FindNumberPattern(entry.path) : NumberPattern::None;
    if (pattern == NumberPattern::None) {
      look(entry.path, entry.options.IsFolder);
      continue;
    }
    ForEachNumberedPath(ctx.os.files, entry.path, pattern, PatternExpansion::FolderListing,
                        [&](const std::wstring& numbered) { look(numbered, false); });
  }
}

namespace {

// Whether this run handed the item to the restart: a file or folder it scheduled for deletion, or
// an uninstall, device or package removal that Windows finishes when it restarts.
bool LeftForRestart(const RunState& run, const FoundItem& item) {
  if (item.kind == ActionKind::File || item.kind == ActionKind::Folder)
    return run.ScheduledAtRestart.count(ToUpperAscii(item.target)) != 0;
  for (const auto& action : run.Actions)
    if (action.kind == item.kind && action.target == item.target && action.result == ActionResult::ScheduledAtRestart)
      return true;
  return false;
}

const wchar_t* OperationOn(ActionKind kind) {
  switch (kind) {
    case ActionKind::Product:
      return L"uninstall";
    case ActionKind::Device:
    case ActionKind::DriverPackage:
      return L"remove";
    default:
      return L"delete";
  }
}

bool RecordedAsFailed(const RunState& run, const FoundItem& item) {
  for (const auto& action : run.Actions)
    if (action.kind == item.kind && action.target == item.target && action.result == ActionResult::Failed) return true;
  return false;
}

}  // namespace

const wchar_t* KindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::Service:
      return L"service";
    case ActionKind::Process:
      return L"process";
    case ActionKind::Product:
      return L"product";
    case ActionKind::Device:
      return L"device";
    case ActionKind::DriverPackage:
      return L"driver package";
    case ActionKind::File:
      return L"file";
    case ActionKind::Folder:
      return L"folder";
    case ActionKind::RegistryKey:
      return L"registry key";
  }
  return L"item";
}

void CheckWhatIsLeft(CleanupContext& ctx, const CleanupJob& job) {
  ctx.status.QueueStatusLine(L"Checking what is left...");
  // The finders post their own remarks (a package skipped, one kept); the run has said those once.
  StatusChannel unheard;
  CleanupContext quiet{ctx.os, ctx.run, unheard};
  std::vector<FoundItem> found;
  for (const auto& product : ListInstalledProducts(quiet)) {
    // The run leaves a product with an uninstaller of its own to that uninstaller.
    if (product.code.empty() && HasOwnUninstaller(quiet, product)) {
      ctx.status.QueueStatusLine(L"Still installed (it has its own uninstaller): " + product.name);
      ctx.run.StillInstalled.push_back({ActionKind::Product, product.name});
      continue;
    }
    found.push_back({ActionKind::Product, product.name});
  }
  for (const auto& path : FindInstalledScanners(quiet)) found.push_back({ActionKind::Device, path});
  for (const auto& package : FindMakersDriverPackages(quiet))
    found.push_back({ActionKind::DriverPackage, PackageNames(package)});
  FindFilesLeft(ctx, job.FileList, found);
  const RegistryKeysLeft keys = FindRegistryKeysLeft(quiet, job.RegistryList);
  for (const auto& key : keys.keys) found.push_back({ActionKind::RegistryKey, key});
  for (const auto& key : FindProfileHiveKeysLeft(quiet, job)) found.push_back({ActionKind::RegistryKey, key});
  // A key whose subkeys could not be read may hide more: nothing can be said to be gone.
  for (const auto& line : keys.unreadable) ctx.status.QueueStatusLine(line);

  for (auto& item : found) {
    const bool later = LeftForRestart(ctx.run, item);
    ctx.status.QueueStatusLine((later ? L"Left for the restart: " : L"Left behind: ") +
                               std::wstring(KindName(item.kind)) + L" " + item.target);
    // What stays and is not left for the restart was not removed, whatever the action said: an
    // error, in the record too, so that the record, the closing line and the exit code agree.
    if (!later && !RecordedAsFailed(ctx.run, item)) {
      ctx.run.Record(item.kind, OperationOn(item.kind), item.target, ActionResult::Failed);
      ++ctx.run.ErrorCount;
    }
    (later ? ctx.run.LeftForRestart : ctx.run.LeftBehind).push_back(std::move(item));
  }
  if (found.empty() && keys.unreadable.empty() && ctx.run.StillInstalled.empty())
    ctx.status.QueueStatusLine(L"Nothing of the maker's is left.");
}

}  // namespace kdc
