#pragma once
// The maker's USB scanners among the Image-class device interfaces, and their removal.
// Tests: native/ScannerDevicesTest.cpp, win32/win_devices_test.cpp.
#include <string>
#include <vector>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// Paths of the Image-class interfaces, plugged in or not, of USB devices with the maker's vendor.
std::vector<std::wstring> FindInstalledScanners(CleanupContext& ctx);
enum class DeviceRemoval { Removed, NeedsRestart, Failed };
// Removes the device that owns the interface with exactly this path, through the class installer.
// Failed when an interface of that path was there and the class installer could not remove its
// device; Removed too when none is left.
DeviceRemoval RemoveScannerDevice(CleanupContext& ctx, const std::wstring& path);
void RemoveScannerDrivers(CleanupContext& ctx, CleanupJob& job);

}  // namespace kdc
