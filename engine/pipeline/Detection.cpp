#include "engine/pipeline/Detection.h"

#include "engine/formats/ShownText.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/run/Options.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/safety/WindowsOwnFiles.h"
#include "engine/stages/DriverPackages.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/LeftoverCheck.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/stages/ScannerDevices.h"
#include "engine/targets/Catalogue.h"

namespace kdc {
namespace {

// Enough to tell an administrator where to look; the preview lists everything.
constexpr std::size_t kItemsNamed = 10;

// The run's machine-wide lists, built as the run builds them, and what of them is there now. A
// file the run would keep as Windows' own is no sign of the maker's.
void FindFilesAndKeys(CleanupContext& ctx, CleanupJob& job, Detection& out) {
  job.InstalledModels = FindModelFolders(ctx);
  BuildMachineTargetLists(ctx, job);
  std::vector<FoundItem> files;
  FindFilesLeft(ctx, job.FileList, files);
  for (auto& file : files)
    if (!BelongsToWindows(ctx, file.target)) out.found.push_back(std::move(file));
  // HKEY_LOCAL_MACHINE in both views and the hives Windows has loaded below HKEY_USERS.
  RegistryKeysLeft keys = FindRegistryKeysLeft(ctx, job.RegistryList);
  for (auto& key : keys.keys) out.found.push_back({ActionKind::RegistryKey, std::move(key)});
  for (auto& line : keys.unreadable) out.unreadable.push_back(std::move(line));
}

}  // namespace

Detection DetectMakersSoftware(CleanupContext& shared) {
  // The finders' own remarks (a package skipped, a profile name refused) are for a run's lines.
  StatusChannel unheard;
  CleanupContext ctx{shared.os, shared.run, unheard};
  std::wstring unused;
  ctx.run.WindowsIs64Bit = IsWow64Windows(ctx.os.folders, &unused);
  Detection out;
  CleanupJob job;
  job.Products = ListInstalledProducts(ctx);
  for (const auto& product : job.Products) out.found.push_back({ActionKind::Product, product.name});
  for (auto& path : FindInstalledScanners(ctx)) out.found.push_back({ActionKind::Device, std::move(path)});
  for (const auto& package : FindMakersDriverPackages(ctx, false))
    out.found.push_back({ActionKind::DriverPackage, PackageNames(package)});
  FindFilesAndKeys(ctx, job, out);
  return out;
}

std::wstring DetectionLine(const Detection& detection) {
  if (detection.found.empty())
    return detection.unreadable.empty()
               ? L"Nothing of the maker's is there."
               : L"Nothing of the maker's was found, but not everywhere could be looked: " +
                     ShownText(detection.unreadable.front());
  std::wstring line = L"The maker's software is there:";
  for (std::size_t i = 0; i < detection.found.size() && i < kItemsNamed; ++i)
    line += (i ? L"; " : L" ") + std::wstring(KindName(detection.found[i].kind)) + L" " +
            ShownText(detection.found[i].target);
  if (detection.found.size() > kItemsNamed)
    line += L"; and " + std::to_wstring(detection.found.size() - kItemsNamed) + L" more";
  return line + L".";
}

int DetectionExitCode(const Detection& detection) {
  if (!detection.found.empty()) return kExitCompleted;
  return detection.unreadable.empty() ? kExitNothingToClean : kExitCompletedWithErrors;
}

}  // namespace kdc
