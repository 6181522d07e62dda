// The monitor process, the program's token, the installer mutex and the account name, for real.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/stages/ServiceControl.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/Win32Machine.h"

namespace kdc {
namespace {

using wintest::ProgramFolder;

struct Started {
  win32::UniqueHandle process;
  ~Started() {
    if (process) TerminateProcess(process.get(), 1);
  }
};

// Starts a copy of the idle test program under the given name below the temporary folder.
void StartCopyAs(const std::wstring& fileName, Started& started) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring target = std::wstring(temp) + fileName;
  CreateDirectoryW(target.substr(0, target.rfind(L'\\')).c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\idle_process.exe").c_str(), target.c_str(), FALSE));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  win32::UniqueProcessInformation info;
  ASSERT_TRUE(
      CreateProcessW(target.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info.put()));
  started.process = win32::KeepProcessOnly(std::move(info));
}

TEST(Win32Processes, EveryMonitorProcessIsEndedAndOthersAreLeftAlone) {
  Started other, monitor, secondMonitor;
  StartCopyAs(L"xTWMONEX.exe", other);
  StartCopyAs(L"TWMONEX.exe", monitor);
  StartCopyAs(L"kdc-second-user\\TWMONEX.exe", secondMonitor);  // another signed-in user's
  win32::Win32Processes processes;
  EXPECT_TRUE(TerminateMonitorProcess(processes));
  for (HANDLE ended : {monitor.process.get(), secondMonitor.process.get()}) {
    EXPECT_EQ(WaitForSingleObject(ended, 5000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(ended, &code);
    EXPECT_EQ(code, 0u);
  }
  EXPECT_EQ(WaitForSingleObject(other.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(TerminateMonitorProcess(processes));  // none left
}

TEST(Win32Processes, DebugPrivilegeCanBeEnabled) {
  win32::Win32Processes processes;
  std::unique_ptr<IAccessToken> token;
  ASSERT_EQ(processes.OpenOwnToken(token), kErrorSuccess);
  std::uint64_t luid = 0;
  ASSERT_TRUE(token->LookupPrivilege(L"SeDebugPrivilege", luid));
  EXPECT_TRUE(EnablePrivilege(luid, *token));
  EXPECT_FALSE(token->LookupPrivilege(L"SeNoSuchPrivilege", luid));
}

// A wait on the installer's mutex: free at once, owned by another thread until it lets go or the
// time is up, abandoned by a thread that ended holding it; a mutex that is not there is not opened.
TEST(Win32Processes, InstallerMutexWaitAndAccountName) {
  const wchar_t* name = L"Global\\_MSIExecute";
  win32::Win32Processes processes;
  Win32Error error = kErrorSuccess;
  EXPECT_EQ(processes.WaitForMutex(name, 0, error), MutexWait::NotOpened);
  EXPECT_EQ(error, static_cast<Win32Error>(ERROR_FILE_NOT_FOUND));
  win32::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name));
  ASSERT_NE(mutex.get(), nullptr);
  EXPECT_EQ(processes.WaitForMutex(name, 0, error), MutexWait::Acquired);  // there, but owned by none

  win32::UniqueHandle owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread owner([&] {
    ::WaitForSingleObject(mutex.get(), INFINITE);
    ::SetEvent(owned.get());
    ::WaitForSingleObject(release.get(), INFINITE);
    ::ReleaseMutex(mutex.get());
  });
  ::WaitForSingleObject(owned.get(), INFINITE);
  EXPECT_EQ(processes.WaitForMutex(name, 50, error), MutexWait::TimedOut);
  std::thread releaser([&] {
    ::Sleep(300);
    ::SetEvent(release.get());
  });
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(processes.WaitForMutex(name, 10000, error), MutexWait::Acquired);
  EXPECT_GE(::GetTickCount() - start, 250u);
  owner.join();
  releaser.join();

  std::thread quitter([&] { ::WaitForSingleObject(mutex.get(), INFINITE); });  // ends holding it
  quitter.join();
  EXPECT_EQ(processes.WaitForMutex(name, 1000, error), MutexWait::Abandoned);
  EXPECT_EQ(processes.WaitForMutex(name, 0, error), MutexWait::Acquired);  // released after the abandoned wait
  mutex.reset();

  EXPECT_EQ(processes.QueryProductState(L"{0A0B0C0D-1111-2222-3333-444455556666}"), ProductState::Unknown);

  std::wstring account;
  ASSERT_TRUE(processes.UserNameSamCompatible(account));
  EXPECT_NE(account.find(L'\\'), std::wstring::npos) << wintest::Narrow(account);
}

TEST(Win32Processes, StartsOnlyByFullPathAndReportsTheExitCode) {
  win32::Win32Processes processes;
  std::unique_ptr<IProcess> process;
  EXPECT_NE(processes.Start({L"", L"idle_process.exe", true}, process), kErrorSuccess);
  std::wstring cmd = wintest::SystemFolder() + L"\\cmd.exe";
  ASSERT_EQ(processes.Start({cmd, L"cmd /c exit 3", true}, process), kErrorSuccess);
  ASSERT_TRUE(process->WaitForExitPumpingMessages(60000));
  std::uint32_t code = 0;
  ASSERT_TRUE(process->ExitCode(code));
  EXPECT_EQ(code, 3u);

  // Started in the system folder, not in this program's current folder, where ordinary users may
  // have planted libraries the started program would look for.
  wchar_t temp[MAX_PATH] = {}, saved[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  GetCurrentDirectoryW(MAX_PATH, saved);
  const std::wstring out = std::wstring(temp) + L"started-in.txt";
  ASSERT_TRUE(SetCurrentDirectoryW(temp));
  const Win32Error started = processes.Start({cmd, L"cmd /c cd > \"" + out + L"\"", true}, process);
  SetCurrentDirectoryW(saved);
  ASSERT_EQ(started, kErrorSuccess);
  ASSERT_TRUE(process->WaitForExit(60000));
  std::ifstream in{std::filesystem::path(out)};
  std::string folder;
  std::getline(in, folder);
  if (!folder.empty() && folder.back() == '\r') folder.pop_back();
  EXPECT_EQ(_stricmp(folder.c_str(), wintest::Narrow(wintest::SystemFolder()).c_str()), 0) << folder;
}

}  // namespace
}  // namespace kdc
