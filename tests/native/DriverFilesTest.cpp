#include <gtest/gtest.h>

#include "FakeDialog.h"
#include "PeSamples.h"
#include "engine/DriverFiles.h"
#include "engine/ProductData.h"
#include "engine/TargetCatalogue.h"

namespace kdc::test {
namespace {

struct DriverFixture : ProducerFixture {
  using ProducerFixture::ProducerFixture;
  void PlantSystemFiles(const std::wstring& folder, const std::wstring& code) {
    for (const wchar_t* ending : {L".dll", L"CI.dll", L"WIAT.dll", L"WUI.dll", L"STI.dll", L"W.dll", L".drv"})
      fs.AddFile(folder + L"\\" + code + ending);
  }
};

std::vector<std::wstring> SystemRows(const std::wstring& folder, const std::wstring& code) {
  return {folder + L"\\" + code + L".dll+",     folder + L"\\" + code + L"CI.dll+",  folder + L"\\" + code + L"WIAT.dll*+",
          folder + L"\\" + code + L"WUI.dll*+", folder + L"\\" + code + L"STI.dll*+", folder + L"\\" + code + L"W.dll*+",
          folder + L"\\" + code + L".drv*+"};
}

}  // namespace

TEST(WindowsDriverFiles, TwainFoldersThenSystemFolderThen32BitSystemFolder) {
  DriverFixture f;
  const std::wstring t32 = L"C:\\Windows\\twain_32\\KF110", t64 = L"C:\\Windows\\twain_64\\KF110";
  f.fs.AddFile(t32 + L"\\Sub\\Com.dll", PeSample(sizeof(void*) == 8 ? "com64.dll" : "com32.dll"));
  f.fs.AddFile(t32 + L"\\ds.ini");
  f.fs.AddFile(t64 + L"\\ds64.ini");
  f.PlantSystemFiles(L"C:\\Windows\\system32", L"KF110");
  f.PlantSystemFiles(L"C:\\Windows\\SysWOW64", L"KF110");
  f.fs.AddFile(L"C:\\Windows\\system32\\KF110UI.dll");  // not a row of the table
  std::vector<std::wstring> expected = {t32 + L"\\ds.ini+", t32 + L"\\Sub\\Com.dll*+", t32 + L"\\Sub=", t32 + L"=",
                                        t64 + L"\\ds64.ini+", t64 + L"="};
  for (const auto& row : SystemRows(L"C:\\Windows\\system32", L"KF110")) expected.push_back(row);
  for (const auto& row : SystemRows(L"C:\\Windows\\SysWOW64", L"KF110")) expected.push_back(row);
  EXPECT_EQ(SplitLines(BuildWindowsDriverFileList(f.c, L"KF110")), expected);

  // A 32-bit Windows has one system folder.
  DriverFixture narrow(false);
  narrow.PlantSystemFiles(L"C:\\Windows\\system32", L"KF110");
  narrow.PlantSystemFiles(L"C:\\Windows\\SysWOW64", L"KF110");
  EXPECT_EQ(SplitLines(BuildWindowsDriverFileList(narrow.c, L"KF110")), SystemRows(L"C:\\Windows\\system32", L"KF110"));
}

TEST(WindowsDriverFiles, MissingFoldersQueueTheirLinesAndSkipOnlyTheirRows) {
  DriverFixture f;
  f.machine.folders.windowsFolder.clear();
  f.machine.folders.systemFolder.clear();
  f.PlantSystemFiles(L"C:\\Windows\\SysWOW64", L"KT150");
  EXPECT_EQ(SplitLines(BuildWindowsDriverFileList(f.c, L"KT150")), SystemRows(L"C:\\Windows\\SysWOW64", L"KT150"));
  EXPECT_EQ(f.QueuedLines(), (std::vector<std::wstring>{L"Could not get \"Windows\" directory.\n",
                                                        L"Could not get \"System32\" directory.\n"}));
  // A TWAIN path that is a file has no content; its folder entry then fails in the removal pass.
  DriverFixture g;
  g.fs.AddFile(L"C:\\Windows\\twain_32\\KT150");
  EXPECT_EQ(BuildWindowsDriverFileList(g.c, L"KT150"), L"C:\\Windows\\twain_32\\KT150=\n");
}

// Only installed models are skipped (compared without case, as Windows names are). A code that
// merely occurs in the list (a user's settings file, a longer code, an earlier code's entries)
// still gets its driver list and its registry key.
TEST(AddTableCodeTargets, OnlyInstalledModelsAreSkipped) {
  DriverFixture f;
  CleanupJob job;
  job.installedModels = L"KF110\nqd2010\n";
  job.registryList = {L"Kestrovan", L"KF110", L"qd2010"};
  job.fileList = L"C:\\Program Files\\Kestrovan\\KF110=\n"
                 L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\S1500.ini\n"
                 L"C:\\X\\KF1200.dat\n";
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF110\\kf110.ds");  // an installed model's: listed before
  f.fs.AddFile(L"C:\\Windows\\system32\\QD2010.dll");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF120\\a.ds");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF130\\S2200.ds");
  f.fs.AddFile(L"C:\\Windows\\system32\\S1500.dll");
  f.fs.AddFile(L"C:\\Windows\\system32\\S2200WIAT.dll");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\ZelTWAIN\\zel.ds");
  const std::wstring before = job.fileList;
  AddTableCodeTargets(f.c, job);

  EXPECT_EQ(job.fileList, before + L"C:\\Windows\\twain_32\\KF120\\a.ds+\nC:\\Windows\\twain_32\\KF120=\n"
                                   L"C:\\Windows\\twain_32\\KF130\\S2200.ds+\nC:\\Windows\\twain_32\\KF130=\n"
                                   L"C:\\Windows\\system32\\S1500.dll+\n"
                                   L"C:\\Windows\\system32\\S2200WIAT.dll*+\n"
                                   L"C:\\Windows\\twain_32\\ZelTWAIN\\zel.ds+\nC:\\Windows\\twain_32\\ZelTWAIN=\n");
  std::vector<std::wstring> expected = {L"Kestrovan", L"KF110", L"qd2010"};
  for (auto code : product::ModelCodeTable)
    if (code != L"KF110" && code != L"QD2010") expected.emplace_back(code);
  EXPECT_EQ(job.registryList, expected);
}

}  // namespace kdc::test
