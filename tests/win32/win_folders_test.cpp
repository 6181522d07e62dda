// The real width test and standard folders, on a Windows of the test program's own width.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/safety/WindowsFolders.h"
#include "platform/win32/Win32Folders.h"

namespace kdc {

TEST(Win32Folders, WidthAndSystemFolders) {
  // Each width's tests run on a Windows of that width.
  const bool windowsIs64Bit = sizeof(void*) == 8;
  win32::Win32Folders folders;
  std::wstring wow64;
  ASSERT_EQ(IsWow64Windows(folders, &wow64), windowsIs64Bit);
  if (windowsIs64Bit) {
    EXPECT_EQ(_wcsicmp(wow64.c_str(), L"C:\\windows\\syswow64"), 0) << std::string(wow64.begin(), wow64.end());
  }

  std::wstring system, windows;
  ASSERT_TRUE(GetSystemFolder(folders, system));
  ASSERT_TRUE(GetWindowsFolder(folders, windows));
  EXPECT_EQ(_wcsicmp(windows.c_str(), L"C:\\windows"), 0);
  EXPECT_EQ(_wcsicmp(system.c_str(), L"C:\\windows\\system32"), 0);
}

TEST(Win32Folders, ShellFoldersHaveNoClosingBackslash) {
  win32::Win32Folders folders;
  for (ShellFolder which : {ShellFolder::ProgramFiles, ShellFolder::ProgramFilesCommon, ShellFolder::LocalAppData,
                            ShellFolder::RoamingAppData, ShellFolder::CommonAppData, ShellFolder::Desktop}) {
    std::wstring path;
    ASSERT_TRUE(GetShellFolder(folders, which, path)) << static_cast<int>(which);
    EXPECT_FALSE(path.empty());
    EXPECT_NE(path.back(), L'\\');
  }
  std::wstring programFiles, run;
  ASSERT_TRUE(GetShellFolder(folders, ShellFolder::ProgramFiles, programFiles));
  ASSERT_TRUE(GetRunProgramFiles(folders, true, run));
  EXPECT_EQ(run, programFiles + L" (x86)");
}

// What Wine can show of the machine question: a 64-bit Windows on x64, which runs x64 programs (the
// 32-bit program hands off), or a 32-bit one on x86. Wine has no Safe Mode. ARM64: the simulated machine.
TEST(Win32Folders, MachineAndBoot) {
  win32::Win32Folders folders;
  const MachineAnswer machine = folders.Machine();
  if (IsWow64Windows(folders, nullptr)) {
    EXPECT_EQ(machine.native, kMachineAmd64);
    EXPECT_TRUE(machine.x64Runs);
    EXPECT_EQ(ChooseProgram(folders), ProgramChoice::X64Program);
  } else {
    EXPECT_EQ(machine.native, kMachineI386);
    EXPECT_EQ(ChooseProgram(folders), ProgramChoice::ThisProgram);
  }
  EXPECT_EQ(folders.Boot(), BootMode::Normal);
}

}  // namespace kdc
