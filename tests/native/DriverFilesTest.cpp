#include <gtest/gtest.h>

#include "PeSamples.h"
#include "RunFixture.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/ProductData.h"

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
  return {folder + L"\\" + code + L".dll+",      folder + L"\\" + code + L"CI.dll+",
          folder + L"\\" + code + L"WIAT.dll*+", folder + L"\\" + code + L"WUI.dll*+",
          folder + L"\\" + code + L"STI.dll*+",  folder + L"\\" + code + L"W.dll*+",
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
  std::vector<std::wstring> expected = {t32 + L"\\ds.ini+", t32 + L"\\Sub\\Com.dll*+", t32 + L"\\Sub=",
                                        t32 + L"=",         t64 + L"\\ds64.ini+",      t64 + L"="};
  for (const auto& row : SystemRows(L"C:\\Windows\\system32", L"KF110")) expected.push_back(row);
  for (const auto& row : SystemRows(L"C:\\Windows\\SysWOW64", L"KF110")) expected.push_back(row);
  EXPECT_EQ(Entries(BuildWindowsDriverFileList(f.c, L"KF110")), expected);

  // A 32-bit Windows has one system folder.
  DriverFixture narrow(false);
  narrow.PlantSystemFiles(L"C:\\Windows\\system32", L"KF110");
  narrow.PlantSystemFiles(L"C:\\Windows\\SysWOW64", L"KF110");
  EXPECT_EQ(Entries(BuildWindowsDriverFileList(narrow.c, L"KF110")), SystemRows(L"C:\\Windows\\system32", L"KF110"));
}

TEST(WindowsDriverFiles, MissingFoldersQueueTheirLinesAndSkipOnlyTheirRows) {
  DriverFixture f;
  f.machine.folders.windowsFolder.clear();
  f.machine.folders.systemFolder.clear();
  f.PlantSystemFiles(L"C:\\Windows\\SysWOW64", L"KT150");
  EXPECT_EQ(Entries(BuildWindowsDriverFileList(f.c, L"KT150")), SystemRows(L"C:\\Windows\\SysWOW64", L"KT150"));
  EXPECT_EQ(f.QueuedLines(), (std::vector<std::wstring>{L"Could not get \"Windows\" directory.\n",
                                                        L"Could not get \"System32\" directory.\n"}));
  // A TWAIN path that is a file has no content; its folder entry then fails in the removal pass.
  DriverFixture g;
  g.fs.AddFile(L"C:\\Windows\\twain_32\\KT150");
  EXPECT_EQ(Entries(BuildWindowsDriverFileList(g.c, L"KT150")),
            std::vector<std::wstring>{L"C:\\Windows\\twain_32\\KT150="});
}

// Only installed models are skipped (compared without case, as Windows names are). A code that
// merely occurs in the list (a user's settings file, a longer code, an earlier code's entries)
// still gets its driver list and its registry key.
TEST(AddTableCodeTargets, OnlyInstalledModelsAreSkipped) {
  DriverFixture f;
  CleanupJob job;
  job.InstalledModels = {L"KF110", L"qd2010"};
  job.RegistryList = {L"Kestrovan", L"KF110", L"qd2010"};
  // A code that merely occurs in some path (a user's settings file, a longer code) is still handled.
  job.FileList.Add(L"C:\\Program Files\\Kestrovan\\KF110", kFolder);
  job.FileList.Add(L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\S1500.ini");
  job.FileList.Add(L"C:\\X\\KF1200.dat");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF110\\kf110.ds");  // an installed model's: listed before
  f.fs.AddFile(L"C:\\Windows\\system32\\QD2010.dll");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF120\\a.ds");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF130\\S2200.ds");
  f.fs.AddFile(L"C:\\Windows\\system32\\S1500.dll");
  f.fs.AddFile(L"C:\\Windows\\system32\\S2200WIAT.dll");
  f.fs.AddFile(L"C:\\Windows\\twain_32\\ZelTWAIN\\zel.ds");
  std::vector<std::wstring> expected = Entries(job.FileList);
  AddTableCodeTargets(f.c, job);

  for (const wchar_t* added : {L"C:\\Windows\\twain_32\\KF120\\a.ds+", L"C:\\Windows\\twain_32\\KF120=",
                               L"C:\\Windows\\twain_32\\KF130\\S2200.ds+", L"C:\\Windows\\twain_32\\KF130=",
                               L"C:\\Windows\\system32\\S1500.dll+", L"C:\\Windows\\system32\\S2200WIAT.dll*+",
                               L"C:\\Windows\\twain_32\\ZelTWAIN\\zel.ds+", L"C:\\Windows\\twain_32\\ZelTWAIN="})
    expected.push_back(added);
  EXPECT_EQ(Entries(job.FileList), expected);
  std::vector<std::wstring> keys = {L"Kestrovan", L"KF110", L"qd2010"};
  for (auto code : product::ModelCodeTable)
    if (code != L"KF110" && code != L"QD2010") keys.emplace_back(code);
  EXPECT_EQ(job.RegistryList, keys);
}

}  // namespace kdc::test
