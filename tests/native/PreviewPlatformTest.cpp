#include <gtest/gtest.h>

#include "engine/ServiceControl.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SimMachine.h"

namespace kdc::test {

TEST(PreviewPlatform, LooksButChangesNothing) {
  sim::SimMachine machine;
  auto& service = machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
  machine.processes.running.push_back({9, L"TWMONEX.exe"});
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\msiexec.exe", nullptr);
  PreviewPlatform preview(machine.platform());
  Platform os = preview.platform();

  ControlNamedService(os, ServiceAction::Stop, L"Windows Image Acquisition (WIA)");
  EXPECT_FALSE(TerminateMonitorProcess(os.processes));
  std::unique_ptr<IProcess> process;
  EXPECT_NE(os.processes.Start({L"C:\\Windows\\system32\\msiexec.exe", L"msiexec /qn /x {x}"}, process),
            kErrorSuccess);

  EXPECT_EQ(service.status.currentState, kServiceRunning);
  EXPECT_GE(service.queries, 1);  // it could look
  EXPECT_EQ(machine.processes.running.size(), 1u);
  EXPECT_TRUE(machine.processes.started.empty());
  EXPECT_EQ(preview.RefusedChanges(), 4);  // stop, end, the debug-privilege retry, start
  std::vector<ProcessEntry> entries;
  EXPECT_TRUE(os.processes.Snapshot(entries));
  EXPECT_EQ(entries.size(), 1u);
}

}  // namespace kdc::test
