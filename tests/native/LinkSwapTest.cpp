// The lists are made minutes before anything is deleted. Meanwhile an ordinary user can replace a
// folder they own below ProgramData or AppData by a link to anything on the disk; nothing may then
// be deleted, and no tool run, through it.
#include <gtest/gtest.h>

#include "FakeDialog.h"
#include "engine/DriverFiles.h"
#include "engine/TargetCatalogue.h"

namespace kdc::test {
namespace {

const std::wstring kData = L"C:\\ProgramData\\Kestrovan\\Corvane 4100";

struct SwapFixture : ProducerFixture {
  SwapFixture() {
    for (const wchar_t* name : {L"a.txt", L"Deep\\b.txt"}) fs.AddFile(std::wstring(L"C:\\Precious\\") + name, "keep");
    fs.AddFile(kData + L"\\own.txt");
    fs.AddFile(kData + L"\\Sub\\a.txt");
    fs.AddFile(kData + L"\\Sub\\Deep\\b.txt");
    for (const wchar_t* tool : {L"regsvr32.exe", L"takeown.exe", L"icacls.exe"})
      machine.processes.InstallProgram(std::wstring(L"C:\\Windows\\system32\\") + tool, nullptr);
  }
  void Remove(const FileList& list) {
    RemoveTargets(c, &dialog, L"KIM-PC\\kim", list);
    dialog.Pump(channel);
  }
  bool PreciousIntact() const {
    return fs.Exists(L"C:\\Precious\\a.txt") && fs.Exists(L"C:\\Precious\\Deep\\b.txt") &&
           fs.Exists(L"C:\\Precious\\Deep");
  }
};

}  // namespace

TEST(LinkSwap, AFolderSwappedAfterListingIsRemovedAsALinkAndNeverEntered) {
  SwapFixture f;
  const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
  ASSERT_TRUE(f.fs.ReplaceWithLink(kData + L"\\Sub", L"C:\\Precious"));
  f.Remove(list);

  EXPECT_TRUE(f.PreciousIntact());
  EXPECT_FALSE(f.fs.Exists(kData));  // the link went as itself, then the emptied folder
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{
                           L"Deleting " + kData + L"\\own.txt...",
                           L"Deleting " + kData + L"\\Sub\\a.txt...",
                           L"Deleting " + kData + L"\\Sub\\a.txt failed!",
                           L"Deleting " + kData + L"\\Sub\\Deep\\b.txt...",
                           L"Deleting " + kData + L"\\Sub\\Deep\\b.txt failed!",
                           L"Deleting " + kData + L"\\Sub\\Deep...",
                           L"Deleting " + kData + L"\\Sub\\Deep failed!",
                           L"Deleting " + kData + L"\\Sub...",
                           L"Deleting " + kData + L"...",
                       }));
  EXPECT_EQ(f.run.DoneCount, 3);
  EXPECT_EQ(f.run.ErrorCount, 3);
}

TEST(LinkSwap, NoToolRunsOnAnEntryThatIsNoLongerTheListedOne) {
  SwapFixture f;
  // The TWAIN walk asks for ownership of every file and unregisters COM servers.
  const std::wstring twain = L"C:\\Windows\\twain_32\\KF110";
  f.fs.AddFile(twain + L"\\Deep\\b.txt");
  const FileList list = BuildWindowsDriverFileList(f.c, L"KF110");
  ASSERT_EQ(Entries(list).front(), twain + L"\\Deep\\b.txt+");
  ASSERT_TRUE(f.fs.ReplaceWithLink(twain + L"\\Deep", L"C:\\Precious\\Deep"));
  f.Remove(list);
  EXPECT_TRUE(f.PreciousIntact());
  for (const auto& start : f.machine.processes.started)
    EXPECT_EQ(start.commandLine.find(L"Deep\\b.txt"), std::wstring::npos) << Narrow(start.commandLine);
  EXPECT_EQ(f.run.ErrorCount, 1);
}

TEST(LinkSwap, AMakerFolderSwappedHigherUpLeavesEverythingBelowIt) {
  SwapFixture f;
  const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
  // The same names below the link's target: only the final path tells them apart.
  f.fs.AddFile(L"C:\\Elsewhere\\Corvane 4100\\own.txt", "keep");
  f.fs.AddFile(L"C:\\Elsewhere\\Corvane 4100\\Sub\\a.txt", "keep");
  f.fs.AddFile(L"C:\\Elsewhere\\Corvane 4100\\Sub\\Deep\\b.txt", "keep");
  ASSERT_TRUE(f.fs.ReplaceWithLink(L"C:\\ProgramData\\Kestrovan", L"C:\\Elsewhere"));
  const auto before = f.fs.AllPaths();
  f.Remove(list);
  EXPECT_EQ(f.fs.AllPaths(), before);
  EXPECT_EQ(f.run.DoneCount, 0);
  EXPECT_EQ(f.run.ErrorCount, static_cast<int>(list.size()));
}

// The image-acquisition stop is where the run waits longest between listing and deleting.
TEST(LinkSwap, AWholeRunWithTheSwapDuringTheServiceStop) {
  SwapFixture f;
  auto& wia = f.machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
  wia.onStop = [&f](sim::SimService& service, std::uint32_t) {
    f.fs.ReplaceWithLink(kData + L"\\Sub", L"C:\\Precious");
    service.status.currentState = kServiceStopped;
    return kErrorSuccess;
  };
  f.RunToEnd();
  EXPECT_GE(wia.stopRequests, 1);
  EXPECT_TRUE(f.PreciousIntact());
  EXPECT_FALSE(f.fs.Exists(kData));
  EXPECT_EQ(f.Lines().back(), L"Driver File completed with errors!");
}

}  // namespace kdc::test
