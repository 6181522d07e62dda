// The event source under Wine: the first report registers it with the system's generic message file,
// and ids outside that file's range are refused before anything is written. Wine keeps no event log
// (its ReportEventW only traces the text), so what the log holds is shown on the simulated machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/Win32EventLog.h"

namespace kdc::test {
namespace {

const wchar_t* kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QVRFileCleaner";

}  // namespace

TEST(Win32EventLog, TheFirstReportRegistersTheSourceWithTheGenericMessageFile) {
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  win32::Win32EventLog events;
  EXPECT_EQ(events.Report(EventType::Information, 1001, L"out of range"), static_cast<Win32Error>(ERROR_INVALID_PARAMETER));
  HKEY key = nullptr;
  EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key), ERROR_SUCCESS) << "nothing registered";

  ASSERT_EQ(events.Report(EventType::Error, 202, L"Driver File completed with errors!\r\nLog: C:\\x.log"), kErrorSuccess);
  wchar_t file[MAX_PATH] = {};
  DWORD size = sizeof(file), type = 0;
  ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, L"EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                           &type, file, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(std::wstring(file), L"%SystemRoot%\\System32\\EventCreate.exe");
  DWORD types = 0;
  size = sizeof(types);
  ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, kSourceKey, L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(types, static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
}

}  // namespace kdc::test
