// System Restore under Wine: SRSetRestorePointW answers FALSE without a status, so no point is
// ever made here; what is shown is that the run says so and that the creation frequency, changed
// for the call, is as the machine had it afterwards. The rules of a working System Restore are
// tested on the simulated machine.
#include <gtest/gtest.h>

#include <optional>

#include "RealRunFixture.h"
#include "engine/stages/RestorePoint.h"
#include "platform/win32/SystemLibrary.h"

namespace kdc::test {
namespace {

const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore";
const wchar_t* kValue = L"SystemRestorePointCreationFrequency";

std::optional<DWORD> Frequency() {
  DWORD value = 0, size = sizeof(value);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &value, &size)) return std::nullopt;
  return value;
}

}  // namespace

TEST(Win32SystemRestore, FrequencyIsReadWrittenAndDeleted) {
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, kKey));
  win32::Win32SystemRestore restore;
  ASSERT_EQ(restore.SetCreationFrequency(std::nullopt), kErrorSuccess);
  std::optional<std::uint32_t> minutes = 9;
  ASSERT_EQ(restore.QueryCreationFrequency(minutes), kErrorSuccess);
  EXPECT_FALSE(minutes.has_value());
  ASSERT_EQ(restore.SetCreationFrequency(0), kErrorSuccess);
  EXPECT_EQ(Frequency(), std::optional<DWORD>(0));
  ASSERT_EQ(restore.QueryCreationFrequency(minutes), kErrorSuccess);
  EXPECT_EQ(minutes, std::optional<std::uint32_t>(0));
  ASSERT_EQ(restore.SetCreationFrequency(std::nullopt), kErrorSuccess);
  EXPECT_FALSE(Frequency().has_value());
  EXPECT_EQ(restore.SetCreationFrequency(std::nullopt), kErrorSuccess);  // already absent
}

// The frequency the machine had, or its absence, is back after the call fails.
TEST(Win32SystemRestore, AFailedPointSaysWhyAndLeavesTheFrequencyAsItWas) {
  for (const std::optional<DWORD> before : {std::optional<DWORD>(), std::optional<DWORD>(1440)}) {
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue);
    if (before) {
      ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, kKey) &&
                  ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue, REG_DWORD, &*before, sizeof(DWORD)) == 0);
    }
    RealRunFixture f;
    MakeRestorePoint(f.ctx);
    EXPECT_EQ(f.Lines(), std::vector<std::wstring>{L"No restore point: not available."});
    EXPECT_EQ(f.run.RestorePoint.result, RestorePointResult::Failed);
    EXPECT_EQ(Frequency(), before);
  }
  // The library came from the system folder.
  wchar_t loaded[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(::GetModuleHandleW(L"srclient.dll"), loaded, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(loaded).rfind(win32::SystemFolderPath() + L"\\", 0), 0u) << Narrow(loaded);
}

}  // namespace kdc::test
