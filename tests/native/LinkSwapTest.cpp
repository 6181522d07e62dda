// The lists are made minutes before anything is deleted. Meanwhile an ordinary user can replace a
// folder they own below ProgramData or AppData by a link to anything on the disk; nothing may then
// be deleted, and no tool run, through it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"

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
    RemoveTargets(c, L"KIM-PC\\kim", list);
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
  // The record says why in the program's own code, never a Win32 code that means something else.
  const auto report = nlohmann::json::parse(RunReportJson(f.run, {}));
  EXPECT_EQ(report["actions"][1]["error"], kErrorNotTheListedEntry);
  EXPECT_EQ(report["actions"][1]["errorText"], "It is no longer the entry that was listed.");
  EXPECT_FALSE(report["actions"][0].contains("errorText"));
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

// A hard link has no reparse point and its final path is the listed one; deleting it removes only
// that name. A listed folder that has become a hard link to someone else's file just before it is
// opened must not have the shared file's attributes cleared on the way.
TEST(LinkSwap, AFolderSwappedForAHardLinkLeavesTheSharedFileAsItWas) {
  SwapFixture f;
  const std::wstring precious = L"C:\\Precious\\locked.txt";
  f.fs.AddFile(precious, std::vector<std::uint8_t>{'k'}, kFileAttributeReadOnly | kFileAttributeHidden);
  const std::wstring sub = kData + L"\\Sub";
  const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
  // The folder, emptied by then, is still a folder when the pass looks at it; it is gone by the open.
  bool swapped = false;
  f.fs.beforeOpenEntry = [&](const std::wstring& path) {
    if (path != sub || swapped) return;
    swapped = true;
    ASSERT_TRUE(f.fs.RemoveEmptyFolder(sub));
    ASSERT_TRUE(f.fs.AddHardLink(sub, precious));
  };
  f.Remove(list);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(f.fs.Exists(precious));
  EXPECT_EQ(f.fs.AttributesOf(precious), kFileAttributeReadOnly | kFileAttributeHidden);
  EXPECT_TRUE(f.PreciousIntact());
  const auto lines = f.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleting " + sub + L" failed!"), lines.end());
  EXPECT_TRUE(f.fs.deleteAtRestart.empty());
}

// The pass holds each folder (no delete sharing) while it deletes the files listed in it, by name
// inside the held folder, the last of them pinned open. A user's swap can come before a folder is
// held, while it is held (of the folder, of one above it, or of the folder emptied to be made a link
// where it stands), between folders, or after a release: each is refused or caught, and nothing
// outside the maker's folders changes.
// Wine does not refuse a rename of a folder held without delete sharing as Windows does, so this
// is shown on the simulated machine only.
TEST(LinkSwap, ASwapAtAnyStepOfTheHeldFolderSequenceIsRefusedOrCaught) {
  using Hook = std::function<void(const std::wstring&)> sim::SimFileSystem::*;
  const std::wstring sub = kData + L"\\Sub", deep = sub + L"\\Deep";
  struct Case {
    const char* what;
    Hook hook;
    std::wstring at;  // the path the hook fires on
    std::function<bool(sim::SimFileSystem&)> swap;
    bool swapTakes;  // whether the file system lets the user do it
    int errors;
  } cases[] = {
      {"before the folder is held", &sim::SimFileSystem::beforeHoldFolder, sub,
       [&](sim::SimFileSystem& fs) { return fs.ReplaceWithLink(sub, L"C:\\Precious"); }, true, 3},
      {"while it is held", &sim::SimFileSystem::beforeOpenInside, sub + L"\\a.txt",
       [&](sim::SimFileSystem& fs) { return fs.ReplaceWithLink(sub, L"C:\\Precious"); }, false, 0},
      {"while held, a folder above it", &sim::SimFileSystem::beforeOpenInside, sub + L"\\a.txt",
       [](sim::SimFileSystem& fs) { return fs.ReplaceWithLink(L"C:\\ProgramData\\Kestrovan", L"C:\\Elsewhere"); }, true,
       5},
      {"while held, emptied and made a link in place", &sim::SimFileSystem::beforeOpenInside, deep + L"\\b.txt",
       [&](sim::SimFileSystem& fs) {
         return fs.DeleteOneFile(deep + L"\\b.txt") && fs.DeleteOneFile(deep + L"\\b2.txt") &&
                fs.MakeLinkInPlace(deep, L"C:\\Precious\\Deep");
       },
       false, 0},  // the last file listed there is held open: the folder cannot be emptied
      {"between folders", &sim::SimFileSystem::beforeHoldFolder, deep,
       [&](sim::SimFileSystem& fs) { return fs.ReplaceWithLink(sub, L"C:\\Precious"); }, true, 2},
      {"after the release", &sim::SimFileSystem::beforeOpenEntry, sub,
       [&](sim::SimFileSystem& fs) { return fs.ReplaceWithLink(sub, L"C:\\Precious"); }, true, 0},
  };
  for (const auto& c : cases) {
    SwapFixture f;
    // A file alone in its folder is checked by its own open; two or more make the pass hold the folder.
    f.fs.AddFile(sub + L"\\a2.txt");
    f.fs.AddFile(deep + L"\\b2.txt");
    for (const wchar_t* name : {L"own.txt", L"Sub\\a.txt", L"Sub\\a2.txt", L"Sub\\Deep\\b.txt", L"Sub\\Deep\\b2.txt"})
      f.fs.AddFile(std::wstring(L"C:\\Elsewhere\\Corvane 4100\\") + name, "keep");
    const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
    std::vector<std::wstring> outside;
    for (const auto& path : f.fs.AllPaths())
      if (path.rfind(L"C:\\ProgramData", 0) != 0) outside.push_back(path);
    int fired = 0;
    bool took = false;
    f.fs.*c.hook = [&](const std::wstring& path) {
      if (path == c.at && !fired++) took = c.swap(f.fs);
    };
    f.Remove(list);
    EXPECT_EQ(fired, 1) << c.what;
    EXPECT_EQ(took, c.swapTakes) << c.what;
    std::vector<std::wstring> outsideAfter;
    for (const auto& path : f.fs.AllPaths())
      if (path.rfind(L"C:\\ProgramData", 0) != 0) outsideAfter.push_back(path);
    EXPECT_EQ(outsideAfter, outside) << c.what;
    EXPECT_TRUE(f.PreciousIntact()) << c.what;
    EXPECT_EQ(f.run.ErrorCount, c.errors) << c.what;
    EXPECT_FALSE(f.fs.IsHeld(sub) || f.fs.IsHeld(deep) || f.fs.IsHeld(kData)) << c.what;
  }
}

// The folder is held and checked, but the file itself is only named when it is deleted: whatever
// the user has put under that name by then (a link to a folder elsewhere, a hard link to a
// read-only file of someone else's, a folder with content) is refused as DeleteFileW refuses it,
// with nothing changed outside, no attribute cleared, and the failure reported.
TEST(LinkSwap, AFileSwappedInsideItsHeldFolderIsRefusedAndNothingElseChanges) {
  const std::wstring sub = kData + L"\\Sub", swapped = sub + L"\\a.txt";
  const std::wstring locked = L"C:\\Precious\\locked.txt";
  struct Case {
    const char* what;
    std::function<bool(sim::SimFileSystem&)> swap;
  } cases[] = {
      {"a link to a folder elsewhere",
       [&](sim::SimFileSystem& fs) { return fs.DeleteOneFile(swapped) && fs.AddFolderLink(swapped, L"C:\\Precious"); }},
      {"a hard link to a read-only file",
       [&](sim::SimFileSystem& fs) { return fs.DeleteOneFile(swapped) && fs.AddHardLink(swapped, locked); }},
      {"a folder with content",
       [&](sim::SimFileSystem& fs) { return fs.DeleteOneFile(swapped) && fs.AddFile(swapped + L"\\inner.txt"); }},
  };
  for (const auto& c : cases) {
    SwapFixture f;
    f.fs.AddFile(sub + L"\\a2.txt");  // two files: the pass holds the folder
    f.fs.AddFile(locked, std::vector<std::uint8_t>{'k'}, kFileAttributeReadOnly | kFileAttributeHidden);
    const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
    std::vector<std::wstring> outside;
    for (const auto& path : f.fs.AllPaths())
      if (path.rfind(L"C:\\ProgramData", 0) != 0) outside.push_back(path);
    bool took = false, heldThen = false;
    f.fs.beforeOpenInside = [&](const std::wstring& path) {
      if (path != swapped || took) return;
      heldThen = f.fs.IsHeld(sub);
      took = c.swap(f.fs);
    };
    f.Remove(list);
    ASSERT_TRUE(took) << c.what;
    EXPECT_TRUE(heldThen) << c.what;
    std::vector<std::wstring> outsideAfter;
    for (const auto& path : f.fs.AllPaths())
      if (path.rfind(L"C:\\ProgramData", 0) != 0) outsideAfter.push_back(path);
    EXPECT_EQ(outsideAfter, outside) << c.what;
    EXPECT_TRUE(f.PreciousIntact()) << c.what;
    EXPECT_EQ(f.fs.AttributesOf(locked), kFileAttributeReadOnly | kFileAttributeHidden) << c.what;
    EXPECT_TRUE(f.fs.Exists(swapped)) << c.what;
    EXPECT_FALSE(f.fs.Exists(sub + L"\\a2.txt")) << c.what;
    const auto lines = f.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleting " + swapped + L" failed!"), lines.end()) << c.what;
    EXPECT_TRUE(f.fs.deleteAtRestart.empty()) << c.what;
    EXPECT_FALSE(f.fs.IsHeld(sub)) << c.what;
  }
}

// A folder emptied and made a link in place between its check and the open of the file that keeps
// it from being emptied: were a relative open to follow the link there, the file it found would lie
// elsewhere. Its final path tells, and the folder's files then take the checked way.
TEST(LinkSwap, AFolderMadeALinkBeforeItsLastFileIsPinnedLeavesTheLinkTargetAlone) {
  SwapFixture f;
  const std::wstring deep = kData + L"\\Sub\\Deep";
  f.fs.AddFile(deep + L"\\b2.txt");
  f.fs.AddFile(L"C:\\Precious\\Deep\\b2.txt", "keep");
  f.fs.relativeOpenFollowsLink = true;
  const FileList list = BuildProgramDataFileList(f.c, L"C:\\ProgramData");
  bool took = false;
  f.fs.beforeOpenInside = [&](const std::wstring& path) {
    if (path != deep + L"\\b2.txt" || took) return;
    took = f.fs.DeleteOneFile(deep + L"\\b.txt") && f.fs.DeleteOneFile(deep + L"\\b2.txt") &&
           f.fs.MakeLinkInPlace(deep, L"C:\\Precious\\Deep");
  };
  f.Remove(list);
  ASSERT_TRUE(took);
  EXPECT_TRUE(f.PreciousIntact());
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\Deep\\b2.txt"));
  EXPECT_FALSE(f.fs.Exists(deep));  // the link went as itself
  EXPECT_FALSE(f.fs.IsHeld(deep));
}

// The pinned file goes through its handle when its name comes; a name listed twice brings it before
// the run's end, and what follows in that folder is then pinned anew or takes the checked way.
TEST(LinkSwap, AFolderEmptiedAfterItsPinnedFileWentEarlyLeavesTheLinkTargetAlone) {
  SwapFixture f;
  const std::wstring folder = kData + L"\\Twice";
  for (const wchar_t* name : {L"\\a.txt", L"\\b.txt"}) {
    f.fs.AddFile(folder + name);
    f.fs.AddFile(std::wstring(L"C:\\Precious") + name, "keep");
  }
  f.fs.relativeOpenFollowsLink = true;
  FileList list;
  for (const wchar_t* name : {L"\\a.txt", L"\\b.txt", L"\\a.txt"}) list.Add(folder + name);
  bool took = false;
  int opens = 0;  // the first pins a.txt; the next comes after a.txt went through the pin
  f.fs.beforeOpenInside = [&](const std::wstring&) {
    if (++opens != 2) return;
    took = f.fs.DeleteOneFile(folder + L"\\b.txt") && f.fs.MakeLinkInPlace(folder, L"C:\\Precious");
  };
  f.Remove(list);
  ASSERT_TRUE(took);
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\a.txt"));
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\b.txt"));
  EXPECT_TRUE(f.PreciousIntact());
}

// A deletion left for the restart goes by path while Windows starts, long after any check: a user
// could have swapped a folder on the way by then. Files in use in users' folders stay, reported.
// A hard link planted there is one more name of someone else's file: only that name goes, and no
// tool touches the file object it shares.
TEST(LinkSwap, NothingInUsersFoldersIsLeftForTheRestartAndAHardLinkGoesAsANameOnly) {
  SwapFixture f;
  const std::wstring inUse[] = {L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\open.ds",
                                L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4\\open.ini",
                                kData + L"\\open.log"};
  for (const auto& path : inUse) {
    f.fs.AddFile(path);
    f.fs.SetInUse(path);
  }
  const std::wstring precious = L"C:\\Precious\\system.ini";
  f.fs.AddFile(precious, std::vector<std::uint8_t>{1}, kFileAttributeHidden | kFileAttributeSystem);
  ASSERT_TRUE(f.fs.AddHardLink(kData + L"\\planted.ini", precious));
  f.fs.AddFile(L"C:\\Windows\\system32\\KF110WIAT.dll");  // a system library the tools do work on
  f.RunToEnd();
  const auto lines = f.Lines();
  for (const auto& path : inUse) {
    EXPECT_TRUE(f.fs.Exists(path)) << Narrow(path);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleting " + path + L" failed!"), lines.end()) << Narrow(path);
  }
  EXPECT_TRUE(f.fs.deleteAtRestart.empty());
  ASSERT_GE(f.machine.processes.started.size(), 1u);  // regsvr32 on the library
  // No tool ever names anything there.
  for (const auto& start : f.machine.processes.started)
    for (const wchar_t* root : {L"\\AppData\\", L"\\ProgramData\\"})
      EXPECT_EQ(start.commandLine.find(root), std::wstring::npos) << Narrow(start.commandLine);
  EXPECT_FALSE(f.fs.Exists(kData + L"\\planted.ini"));
  EXPECT_EQ(f.fs.AttributesOf(precious), kFileAttributeHidden | kFileAttributeSystem);
  EXPECT_TRUE(f.PreciousIntact());
}

}  // namespace kdc::test
