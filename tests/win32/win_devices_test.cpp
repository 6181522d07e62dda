// The maker's scanners among real Image-class device interfaces made with SetupAPI. Removal is not
// tested here: Wine's SetupDiSetClassInstallParamsW is a stub that fails, so the removal steps are
// tested on the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include "RealRunFixture.h"
#include "engine/stages/ScannerDevices.h"

namespace kdc::test {
namespace {

const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// Registers a device (not plugged in: no driver runs for it) with one Image-class interface.
bool AddImageDevice(const std::wstring& instanceId) {
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof(device);
  SP_DEVICE_INTERFACE_DATA iface = {};
  iface.cbSize = sizeof(iface);
  bool ok = ::SetupDiCreateDeviceInfoW(set, instanceId.c_str(), &kImageClass, nullptr, nullptr, 0, &device) &&
            ::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
            ::SetupDiCreateDeviceInterfaceW(set, &device, &kImageClass, nullptr, 0, &iface);
  ::SetupDiDestroyDeviceInfoList(set);
  return ok;
}

}  // namespace

TEST(Win32Devices, FindsTheMakersUsbScannersByVendor) {
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_09C5&PID_0151\\KV0001"));
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_04B8&PID_0142\\OTHER01"));  // another maker
  ASSERT_TRUE(AddImageDevice(L"ROOT\\VID_09C5&PID_0152\\0000"));    // not on USB
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_09C5&PID_0153\\KV0002"));
  // Paths of 125, 126 and 240 characters (a device instance id holds 200 at most): a fixed 256-byte
  // detail buffer would hold the first only.
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_09C5&PID_0154\\" + std::wstring(125 - 26 - 39, L'F')));
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_09C5&PID_0155\\" + std::wstring(126 - 26 - 39, L'F')));
  ASSERT_TRUE(AddImageDevice(L"USB\\VID_09C5&PID_0156\\" + std::wstring(240 - 26 - 39, L'F')));

  RealRunFixture f;
  CleanupContext& c = f.ctx;
  std::vector<std::wstring> found = FindInstalledScanners(c);
  // Wine spells the paths in lower case.
  const std::wstring image = L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  EXPECT_EQ(found, (std::vector<std::wstring>{L"\\\\?\\usb#vid_09c5&pid_0151#kv0001" + image,
                                              L"\\\\?\\usb#vid_09c5&pid_0153#kv0002" + image,
                                              L"\\\\?\\usb#vid_09c5&pid_0154#" + std::wstring(60, L'f') + image,
                                              L"\\\\?\\usb#vid_09c5&pid_0155#" + std::wstring(61, L'f') + image,
                                              L"\\\\?\\usb#vid_09c5&pid_0156#" + std::wstring(175, L'f') + image}));

  // Wine's class installer refuses every removal (SetupDiSetClassInstallParamsW is a stub): each
  // is reported as failed and counted as an error, never as done.
  CleanupJob job;
  job.Devices = {found[0], found[4]};
  RemoveScannerDrivers(c, job);
  EXPECT_EQ(f.Lines(),
            (std::vector<std::wstring>{L"Removing driver: " + found[0], L"Removing driver failed: " + found[0],
                                       L"Removing driver: " + found[4], L"Removing driver failed: " + found[4]}));
  EXPECT_EQ(f.run.DoneCount, 0);
  EXPECT_EQ(f.run.ErrorCount, 2);
}

}  // namespace kdc::test
