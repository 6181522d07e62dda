// The real width test and standard folders, under Wine's 64-bit (or WoW64) Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/WindowsFolders.h"
#include "platform/win32/Win32Folders.h"

namespace kdc {

TEST(Win32Folders, WidthAndSystemFolders) {
  win32::Win32Folders folders;
  std::wstring wow64;
  ASSERT_TRUE(IsWow64Windows(folders, &wow64));  // the test prefixes are 64-bit Windows
  EXPECT_EQ(_wcsicmp(wow64.c_str(), L"C:\\windows\\syswow64"), 0) << std::string(wow64.begin(), wow64.end());

  std::wstring system, windows;
  ASSERT_TRUE(GetSystemFolder(folders, system));
  ASSERT_TRUE(GetWindowsFolder(folders, windows));
  EXPECT_EQ(_wcsicmp(windows.c_str(), L"C:\\windows"), 0);
  // A 32-bit program sees the 32-bit system folder through redirection of its own.
  EXPECT_EQ(_wcsicmp(system.c_str(), sizeof(void*) == 8 ? L"C:\\windows\\system32" : L"C:\\windows\\syswow64"), 0);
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

}  // namespace kdc
