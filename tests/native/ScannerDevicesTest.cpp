#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/stages/ScannerDevices.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

const std::wstring kImageClass = L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

std::wstring Path(const std::wstring& head) { return head + L"#5&2f1c&0&1" + kImageClass; }

}  // namespace

TEST(ScannerDevices, MakersUsbInterfacesAreListedInOrder) {
  struct Case {
    std::wstring path;
    bool listed;
  };
  const std::wstring longTail(125 - 22, L'x');  // "\\?\usb#vid_09c5&pid_1" is 22 characters
  const std::vector<Case> cases = {
      {Path(L"\\\\?\\usb#vid_09c5&pid_0101"), true},
      {Path(L"\\\\?\\USB#VID_09C5&PID_0102"), true},  // the USB marker in any case
      {Path(L"\\\\?\\usb#vid_09C5&pid_0103"), true},
      {Path(L"\\\\?\\usb#VID_09c5&pid_0104"), true},
      {Path(L"\\\\?\\usb#Vid_09c5&pid_0105"), false},          // a mixed-case prefix is not a vendor text
      {Path(L"\\\\?\\usb#vid_04b8&pid_0106"), false},          // another maker's scanner
      {Path(L"\\\\?\\scsi#vid_09c5&pid_0107"), false},         // not on USB
      {Path(L"\\\\?\\usb#hub&mi_00&vid_09c5"), true},          // the vendor text anywhere in the path
      {L"\\\\?\\usb#vid_09c5&pid_1" + longTail, true},         // 125 characters: a 256-byte buffer's most
      {L"\\\\?\\usb#vid_09c5&pid_1" + longTail + L"y", true},  // longer paths as well
      {L"\\\\?\\usb#vid_09c5&pid_2" + longTail + std::wstring(200, L'z'), true},
      {L"\\\\?\\us", false},
      {L"", false},
  };
  RunFixture f;
  std::vector<std::wstring> expected;
  for (const auto& c : cases) {
    f.machine.devices.Add(c.path);
    if (c.listed) expected.push_back(c.path);
  }
  f.machine.devices.Add(Path(L"\\\\?\\usb#vid_09c5&pid_0108")).detailFails = true;
  f.machine.devices.Add(Path(L"\\\\?\\usb#vid_09c5&pid_0109")).present = false;  // unplugged
  expected.push_back(Path(L"\\\\?\\usb#vid_09c5&pid_0109"));

  CleanupContext c = f.ctx();
  EXPECT_EQ(FindInstalledScanners(c), expected);
  f.machine.devices.openFails = true;
  EXPECT_TRUE(FindInstalledScanners(c).empty());
}

// Each listed path gets a line and a removal attempt; only the interface with exactly that path is
// removed. A removal the class installer refuses is a failure with its own line and an error.
TEST(ScannerDevices, RemovalByExactPath) {
  RunFixture f;
  auto& devices = f.machine.devices;
  const std::wstring a1 = Path(L"\\\\?\\usb#vid_09c5&pid_0201"), a2 = a1 + L"\\second";
  const std::wstring b = Path(L"\\\\?\\usb#vid_09c5&pid_0202"), c = Path(L"\\\\?\\usb#vid_09c5&pid_0203");
  const std::wstring d = Path(L"\\\\?\\usb#vid_09c5&pid_0204");
  devices.Add(Path(L"\\\\?\\usb#vid_09c5&pid_0200"), L"Other");
  devices.Add(a1, L"A");
  devices.Add(a2, L"A");  // a second interface of the same scanner
  devices.Add(b, L"B");
  devices.Add(c, L"C").removeFails = true;
  devices.Add(d, L"D").setParamsFails = true;
  devices.Add(d, L"D2");  // the same path again: the search goes on after a refused attachment

  CleanupJob job;
  job.Window = &f.dialog;
  job.Devices = {a1, a2, ToUpperAscii(b), c, d};
  CleanupContext ctx = f.ctx();
  RemoveScannerDrivers(ctx, job);
  f.dialog.Pump(f.channel);

  std::vector<std::wstring> expectedLines;
  for (const auto& path : job.Devices) {
    expectedLines.push_back(L"Removing driver: " + path);
    if (path == c) expectedLines.push_back(L"Removing driver failed: " + c);
  }
  EXPECT_EQ(f.Lines(), expectedLines);
  EXPECT_EQ(devices.removed, (std::vector<std::wstring>{L"A", L"D2"}));
  EXPECT_EQ(devices.removeCalls, 3);  // A, C (which fails) and D2
  EXPECT_EQ(f.run.DoneCount, 4);
  EXPECT_EQ(f.run.ErrorCount, 1);
  EXPECT_EQ(f.dialog.posted, std::vector<std::uint32_t>{WM_STATUS_LINES});  // one wake-up for all the lines
  std::vector<std::wstring> left;
  for (const auto& i : devices.interfaces) left.push_back(i.instanceId);
  EXPECT_EQ(left, (std::vector<std::wstring>{L"Other", L"B", L"C", L"D"}));
  std::vector<ActionResult> results;
  for (const auto& action : f.run.Actions) results.push_back(action.result);
  EXPECT_EQ(results, (std::vector<ActionResult>{ActionResult::Done, ActionResult::Done, ActionResult::Done,
                                                ActionResult::Failed, ActionResult::Done}));
}

TEST(ScannerDevices, RemovalThatAsksForARestartMakesTheRestartRequired) {
  RunFixture f;
  const std::wstring a = Path(L"\\\\?\\usb#vid_09c5&pid_0201"), b = Path(L"\\\\?\\usb#vid_09c5&pid_0202");
  f.machine.devices.Add(a, L"A");
  f.machine.devices.Add(b, L"B").removalNeedsRestart = true;
  CleanupJob job;
  job.Window = &f.dialog;
  job.Devices = {a, b};
  CleanupContext ctx = f.ctx();
  RemoveScannerDrivers(ctx, job);
  f.dialog.Pump(f.channel);
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{L"Removing driver: " + a, L"Removing driver: " + b,
                                                  L"A restart is required to finish removing driver: " + b}));
  EXPECT_TRUE(f.run.RestartRequired);
  EXPECT_EQ(f.run.DoneCount, 2);
}

TEST(ScannerDevices, FoundScannersAreRemovedByTheRun) {
  RunFixture f;
  f.machine.devices.Add(Path(L"\\\\?\\usb#vid_09c5&pid_0301"), L"One").present = false;
  f.machine.devices.Add(Path(L"\\\\?\\usb#vid_04b8&pid_0302"), L"Foreign");
  f.machine.devices.Add(Path(L"\\\\?\\usb#vid_09c5&pid_0303"), L"Two");
  f.RunToEnd();
  auto lines = f.Lines();
  auto at = std::find(lines.begin(), lines.end(), L"Starting cleanup...");
  ASSERT_LE(at + 4, lines.end());
  EXPECT_EQ(at[1], L"Created restore point 1.");
  EXPECT_EQ(at[2], L"Removing driver: " + Path(L"\\\\?\\usb#vid_09c5&pid_0301"));
  EXPECT_EQ(at[3], L"Removing driver: " + Path(L"\\\\?\\usb#vid_09c5&pid_0303"));
  EXPECT_EQ(f.machine.devices.removed, (std::vector<std::wstring>{L"One", L"Two"}));
  EXPECT_EQ(f.run.DoneCount, 2);
}

}  // namespace kdc::test
