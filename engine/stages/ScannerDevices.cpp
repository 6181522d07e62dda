/*
 * Finds the USB image interfaces that carry the maker's vendor number and removes the devices
 * behind a job's list of interface paths. Finding and removing each open their own interface set
 * and walk it by index until EnumInterface gives false, so the path text, not an index, ties a
 * device found to the one removed. RemoveScannerDrivers takes the paths one by one and turns each
 * result into status lines, a record and the run's counters.
 */
#include "engine/stages/ScannerDevices.h"

#include <array>
#include <memory>

#include "engine/backup/Backup.h"
#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// A path of any length: a fixed buffer would pass over the interfaces of longer paths, and their
// devices would stay.
constexpr std::uint32_t kDetailBytes = kDetailSizeAsNeeded;
constexpr std::wstring_view kUsbPrefix = L"\\\\?\\usb#";

bool IsUsbPath(const std::wstring& path) {
  if (path.size() < kUsbPrefix.size()) return false;
  for (std::size_t i = 0; i < kUsbPrefix.size(); ++i)
    if (ToLowerAscii(path[i]) != kUsbPrefix[i]) return false;
  return true;
}

// Both cases of the prefix with both cases of the vendor number's letter digit.
std::array<std::wstring, 4> VendorTexts() {
  std::wstring lower, upper;
  for (wchar_t c : product::ScannerVendorId) {
    lower += ToLowerAscii(c);
    upper += ToUpperAscii(c);
  }
  return {L"vid_" + lower, L"VID_" + upper, L"vid_" + upper, L"VID_" + lower};
}

// The search is case-sensitive and looks anywhere in the path; a mixed "Vid_" is not found.
bool HasVendorText(const std::wstring& path) {
  for (const auto& text : VendorTexts())
    if (path.find(text) != std::wstring::npos) return true;
  return false;
}

}  // namespace

std::vector<std::wstring> FindInstalledScanners(CleanupContext& ctx) {
  std::vector<std::wstring> paths;
  std::unique_ptr<IDeviceInfoSet> set = ctx.os.devices.OpenImageInterfaces();
  if (!set) return paths;
  std::wstring path;
  for (std::uint32_t index = 0; set->EnumInterface(index); ++index) {
    // An unreadable path costs only its own interface; the walk goes on.
    if (!set->InterfacePath(index, kDetailBytes, false, path)) continue;
    if (IsUsbPath(path) && HasVendorText(path)) paths.push_back(path);
  }
  return paths;
}

DeviceRemoval RemoveScannerDevice(CleanupContext& ctx, const std::wstring& path) {
  std::unique_ptr<IDeviceInfoSet> set = ctx.os.devices.OpenImageInterfaces();
  if (!set) return DeviceRemoval::Failed;
  std::wstring found;
  bool refused = false;
  for (std::uint32_t index = 0; set->EnumInterface(index); ++index) {
    if (!set->InterfacePath(index, kDetailBytes, true, found)) continue;
    // The comparison is exact, case included, so the path must be spelled as the set gives it.
    if (!IsUsbPath(found) || found != path) continue;
    // A refusal here is remembered while later interfaces of the same path are tried; a failed
    // CallRemove ends the walk at once.
    if (!set->SetRemoveParams(index)) {
      refused = true;
      continue;
    }
    if (!set->CallRemove(index)) return DeviceRemoval::Failed;
    return set->RemovalNeedsRestart(index) ? DeviceRemoval::NeedsRestart : DeviceRemoval::Removed;
  }
  // No interface of that path left: its device went with an earlier one (a second interface).
  return refused ? DeviceRemoval::Failed : DeviceRemoval::Removed;
}

void RemoveScannerDrivers(CleanupContext& ctx, CleanupJob& job) {
  const std::vector<std::wstring> paths = job.Devices;
  for (const auto& path : paths) {
    // Asked between devices only, so a removal once begun is still recorded and counted.
    if (ctx.run.Stop.Due(ctx.os.clock)) return;
    ctx.status.PostStatusLine((ctx.run.Preview ? L"Would remove driver: " : L"Removing driver: ") + path);
    // Called in a preview too, where the result decides whether the "Would fail" line follows.
    const DeviceRemoval removal = RemoveScannerDevice(ctx, path);
    if (removal == DeviceRemoval::NeedsRestart) {
      ctx.status.PostStatusLine(L"A restart is required to finish removing driver: " + path);
      ctx.run.RestartRequired = true;
    }
    if (removal != DeviceRemoval::Failed)
      ListNotKept(ctx, BackupItemKind::Device, path, L"", L"a removed device cannot be put back; plug it in again");
    ctx.run.Record(ActionKind::Device, L"remove", path,
                   removal == DeviceRemoval::Failed         ? ActionResult::Failed
                   : removal == DeviceRemoval::NeedsRestart ? ActionResult::ScheduledAtRestart
                                                            : ActionResult::Done);
    // A removal the class installer refuses leaves the device, and its driver with it.
    if (removal == DeviceRemoval::Failed) {
      ctx.status.PostStatusLine((ctx.run.Preview ? L"Would fail to remove driver: " : L"Removing driver failed: ") +
                                path);
      ++ctx.run.ErrorCount;
    } else {
      // A removal waiting for a restart counts as done too.
      ++ctx.run.DoneCount;
    }
  }
}

}  // namespace kdc
