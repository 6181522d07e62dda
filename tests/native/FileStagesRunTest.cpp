// A whole run on a simulated 64-bit machine with one installed model: the file stages find, list
// and remove its files between the WIA stop and start.
#include <gtest/gtest.h>

#include "RunFixture.h"

namespace kdc::test {

TEST(FileStagesRun, AnInstalledModelIsRemovedBetweenTheServiceStopAndStart) {
  RunFixture f;
  auto& fs = f.machine.files;
  const std::wstring model = L"C:\\Program Files (x86)\\Kestrovan\\KF110";
  fs.AddFile(model + L"\\Drivers\\KF110.inf");
  fs.AddFile(model + L"\\KF110Tw_0003_1.exe");
  fs.AddFile(model + L"\\KF110Lc.dll");
  fs.AddFile(L"C:\\Windows\\twain_32\\KF110\\ds.ini");
  fs.AddFile(L"C:\\Windows\\SysWOW64\\KF110CI.dll");
  for (const wchar_t* tool : {L"regsvr32.exe", L"takeown.exe", L"icacls.exe"})
    f.machine.processes.InstallProgram(std::wstring(L"C:\\Windows\\system32\\") + tool, nullptr);
  f.RunToEnd();

  const auto lines = f.Lines();
  auto at = [&](const std::wstring& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto stop = at(L"Stopping the WIA service..."), start = at(L"Starting the WIA service...");
  ASSERT_LT(stop, start);
  const std::vector<std::wstring> removal(lines.begin() + stop + 1, lines.begin() + start);
  EXPECT_EQ(removal, (std::vector<std::wstring>{
                         L"Deleting " + model + L"\\KF110Lc.dll...",
                         L"Deleting " + model + L"\\KF110Tw_0003_1.exe...",
                         L"Deleting " + model + L"...",
                         L"Deleting " + model + L" failed!",  // its Drivers folder is not the catalogue's
                         L"Deleting C:\\Windows\\twain_32\\KF110\\ds.ini...",
                         L"Deleting C:\\Windows\\twain_32\\KF110...",
                         L"Deleting C:\\Windows\\SysWOW64\\KF110CI.dll...",
                     }));
  EXPECT_EQ(lines.back(), L"Driver File completed with errors!");
  EXPECT_EQ(f.run.DoneCount, 5);
  EXPECT_EQ(f.run.ErrorCount, 1);
  EXPECT_TRUE(fs.Exists(model + L"\\Drivers\\KF110.inf"));
  EXPECT_FALSE(fs.Exists(L"C:\\Windows\\twain_32\\KF110"));
  std::vector<std::wstring> commands;
  for (const auto& s : f.machine.processes.started) commands.push_back(s.commandLine);
  // Ownership is taken in the process: the one tool left is the registration tool.
  EXPECT_EQ(commands, std::vector<std::wstring>{L"regsvr32 /u /s \"" + model + L"\\KF110Tw_0003_1.exe\""});
}

}  // namespace kdc::test
