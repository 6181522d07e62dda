// Service control against real services made with sc.exe from a tiny service program.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/stages/ServiceControl.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/Win32Machine.h"

namespace kdc {
namespace {

using wintest::ProgramFolder;
using wintest::RunAndWait;
using wintest::SystemFolder;

// Creates real services with sc.exe, drives them through ControlNamedService and reads the outcome
// back from the service manager. StateOf asks Windows directly, so a test does not rely on the
// code it checks. It asks once, without retrying, so a test passes only if ControlNamedService
// returns after the new state is reached. A service that cannot be opened yields 0, which is
// neither SERVICE_STOPPED nor SERVICE_RUNNING.
DWORD StateOf(const wchar_t* serviceName) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status = {};
  QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

class Win32Services : public ::testing::Test {
 protected:
  void Create(const std::wstring& name, const std::wstring& displayName, const std::wstring& args) {
    // The program path has its own quotes, which keep it apart from the arguments appended after
    // it.
    std::wstring binPath = L"\"" + ProgramFolder() + L"\\test_service.exe\"" + args;
    std::wstring sc = SystemFolder() + L"\\sc.exe";
    ASSERT_EQ(
        RunAndWait(sc, L"sc create " + name + L" binPath= \"" + binPath + L"\" DisplayName= \"" + displayName + L"\""),
        0);
    // Reached only when sc.exe returned 0, so TearDown stops and deletes only services this test
    // made.
    created_.push_back(name);
  }
  void TearDown() override {
    for (const auto& name : created_) {
      // Stopped first, because Windows only marks a running service for deletion and its name
      // stays taken until it ends.
      ControlNamedService(os_, ServiceAction::Stop, name);
      RunAndWait(SystemFolder() + L"\\sc.exe", L"sc delete " + name);
    }
  }
  win32::Win32Machine machine_;
  // Must stay declared after machine_, since members are initialised in declaration order and this
  // one is taken from it.
  Platform os_ = machine_.platform();
  std::vector<std::wstring> created_;
};

TEST_F(Win32Services, StartAndStopByDisplayNameAndByServiceName) {
  Create(L"KdcMonitorTest", L"Tapwise 4.0 Monitor", L"");
  ASSERT_EQ(StateOf(L"KdcMonitorTest"), SERVICE_STOPPED);

  ControlNamedService(os_, ServiceAction::Start, L"Tapwise 4.0 Monitor");
  EXPECT_EQ(StateOf(L"KdcMonitorTest"), SERVICE_RUNNING);
  ControlNamedService(os_, ServiceAction::Start, L"KdcMonitorTest");  // already running: returns at once
  EXPECT_EQ(StateOf(L"KdcMonitorTest"), SERVICE_RUNNING);

  ControlNamedService(os_, ServiceAction::Stop, L"Tapwise 4.0 Monitor");
  EXPECT_EQ(StateOf(L"KdcMonitorTest"), SERVICE_STOPPED);
  ControlNamedService(os_, ServiceAction::Stop, L"KdcMonitorTest");  // already stopped: nothing to do
  EXPECT_EQ(StateOf(L"KdcMonitorTest"), SERVICE_STOPPED);
}

// Wine's own image-acquisition service, StiSvc, is displayed as "WIA Service": like a Windows in
// another language, the English display name finds nothing and the service name finds it.
TEST_F(Win32Services, ImageAcquisitionServiceIsFoundByItsServiceName) {
  // Starting from stopped makes the next check meaningful: still stopped after the start by
  // display name means that name matched nothing.
  ControlNamedService(os_, ServiceAction::Stop, kImageServiceName);
  ASSERT_EQ(StateOf(kImageServiceName), SERVICE_STOPPED);
  ControlNamedService(os_, ServiceAction::Start, L"Windows Image Acquisition (WIA)");
  EXPECT_EQ(StateOf(kImageServiceName), SERVICE_STOPPED);
  ControlNamedService(os_, ServiceAction::Start, kImageServiceName);
  EXPECT_EQ(StateOf(kImageServiceName), SERVICE_RUNNING);
  ControlNamedService(os_, ServiceAction::Stop, kImageServiceName);
  EXPECT_EQ(StateOf(kImageServiceName), SERVICE_STOPPED);
}

TEST_F(Win32Services, SlowStopIsWaitedFor) {
  Create(L"KdcSlowStop", L"Kdc Slow Stop", L" --slow-stop");
  ControlNamedService(os_, ServiceAction::Start, L"KdcSlowStop");
  ASSERT_EQ(StateOf(L"KdcSlowStop"), SERVICE_RUNNING);
  DWORD start = GetTickCount();
  ControlNamedService(os_, ServiceAction::Stop, L"Kdc Slow Stop");
  // The single query right after the call shows that the wait happened inside ControlNamedService.
  EXPECT_EQ(StateOf(L"KdcSlowStop"), SERVICE_STOPPED);
  // The unsigned subtraction stays right even if the tick count wraps to 0 in between.
  EXPECT_LT(GetTickCount() - start, 15000u);
}

// Has no expectations: it passes when both calls return normally for a name that matches no
// service.
TEST_F(Win32Services, UnknownServiceIsIgnored) {
  ControlNamedService(os_, ServiceAction::Stop, L"No Such Service Anywhere");
  ControlNamedService(os_, ServiceAction::Start, L"No Such Service Anywhere");
}

}  // namespace
}  // namespace kdc
