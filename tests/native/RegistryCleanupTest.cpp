#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/RegistryCleanup.h"

namespace kdc::test {
namespace {

using sim::RegView;

constexpr const wchar_t* kUser = L"S-1-5-21-0-0-0-1000";

struct RegistryFixture : RunFixture {
  sim::SimRegistry& reg = machine.registry;
  CleanupJob job;

  RegistryFixture() {
    reg.AddKey(RegRoot::Users, L".DEFAULT");
    reg.AddKey(RegRoot::Users, kUser);
    job.registryList = BuildRegistryList();
  }
  std::vector<std::wstring> Clean() {
    CleanupContext c = ctx();
    CleanRegistry(c, job);
    channel.TakePendingLines();
    return Lines();
  }
  std::wstring User(const std::wstring& path) { return std::wstring(kUser) + L"\\" + path; }
};

}  // namespace

TEST(RegistryCleanup, FixedListAndRootNames) {
  EXPECT_EQ(BuildRegistryList(), (std::vector<std::wstring>{L"CommonFiles", L"Pagevault", L"Tapwise 4.0"}));
  EXPECT_STREQ(RegistryRootName(RegRoot::ClassesRoot), L"HKEY_CLASSES_ROOT\\");
  EXPECT_STREQ(RegistryRootName(RegRoot::CurrentUser), L"HKEY_CURRENT_USER\\");
  EXPECT_STREQ(RegistryRootName(RegRoot::LocalMachine), L"HKEY_LOCAL_MACHINE\\");
  EXPECT_STREQ(RegistryRootName(RegRoot::Users), L"HKEY_USERS\\");
  EXPECT_STREQ(RegistryRootName(RegRoot::Other), L"*\\");
}

// Both views of the machine, then each hive: listed names first, then the product lines below
// the maker's and the second brand's keys. Only the top key of each tree is reported.
TEST(RegistryCleanup, MachineViewsAndUserHivesInOrder) {
  RegistryFixture f;
  f.job.registryList.push_back(L"KF110");
  f.job.registryList.push_back(L"Folioline Pro");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault\\Settings\\Deep");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110").SetString(L"Path", L"C:\\x");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Unrelated");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Tapwise 4.0", RegView::Wow32);
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles", RegView::Wow32);
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Folioline Pro\\Recent"));  // listed too
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Trailhand 2"));
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Pagevault"), RegView::Wow32);
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Corvane\\Corvane 4100"));
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Corvane\\Keep"));
  f.reg.AddKey(RegRoot::Users, L".DEFAULT\\SOFTWARE\\Microsoft");

  const std::wstring hku = L"Deleting registry key: HKEY_USERS\\" + std::wstring(kUser);
  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\Pagevault",
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110",
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestrovan\\CommonFiles",
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestrovan\\Tapwise 4.0",
                           hku + L"\\SOFTWARE\\Kestrovan\\Folioline Pro",
                           hku + L"\\SOFTWARE\\Wow6432Node\\Kestrovan\\Pagevault",
                           L"Deleting registry key: Trailhand 2",
                           L"Deleting registry key: Corvane 4100",
                       }));
  EXPECT_EQ(f.run.DoneCount, 8);
  EXPECT_EQ(f.run.ErrorCount, 0);
  // The maker's and the brand's keys stay, with what is not theirs to delete.
  EXPECT_EQ(f.reg.AllPaths(RegRoot::LocalMachine),
            (std::vector<std::wstring>{L"SOFTWARE", L"SOFTWARE\\Kestrovan", L"SOFTWARE\\Kestrovan\\Unrelated",
                                       L"SOFTWARE\\Wow6432Node", L"SOFTWARE\\Wow6432Node\\Kestrovan"}));
  EXPECT_TRUE(f.reg.Exists(RegRoot::Users, f.User(L"SOFTWARE\\Corvane\\Keep")));
  EXPECT_TRUE(f.reg.Exists(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan")));
  EXPECT_TRUE(f.reg.Exists(RegRoot::Users, L".DEFAULT\\SOFTWARE\\Microsoft"));
}

TEST(RegistryCleanup, MachineWithoutTheMakersKeysGivesNothing) {
  RegistryFixture f;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Other\\CommonFiles");
  EXPECT_TRUE(f.Clean().empty());
  EXPECT_EQ(f.run.DoneCount, 0);
  EXPECT_EQ(f.reg.AllPaths(RegRoot::LocalMachine).size(), 3u);
}

// Every deletion restarts the enumeration, so adjacent product-line keys all go; a key that will
// not go is tried again after each later deletion, silently.
TEST(RegistryCleanup, ProductLinesRestartAfterEachDeletion) {
  RegistryFixture f;
  const std::wstring maker = f.User(L"SOFTWARE\\Kestrovan\\");
  f.reg.AddKey(RegRoot::Users, maker + L"A Flicker").deleteDenied = true;
  for (const wchar_t* name : {L"B Flicker", L"C Trailhand\\Sub", L"D Sentinel", L"E FOLIOLINE", L"F folioline",
                              L"G Kestrovan Qs", L"H Kestrovan QS"})
    f.reg.AddKey(RegRoot::Users, maker + name);

  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{L"Deleting registry key: B Flicker",
                                                  L"Deleting registry key: C Trailhand",
                                                  L"Deleting registry key: D Sentinel",
                                                  L"Deleting registry key: H Kestrovan QS"}));
  EXPECT_EQ(f.run.DoneCount, 4);
  for (const wchar_t* kept : {L"A Flicker", L"E FOLIOLINE", L"F folioline", L"G Kestrovan Qs"})
    EXPECT_TRUE(f.reg.Exists(RegRoot::Users, maker + kept)) << kept;
  EXPECT_EQ(f.reg.deleteKeyExCalls, 5 + 5);  // five deletions (one child) and five tries of A
}

TEST(RegistryCleanup, ProductLineKeyThatComesBackEndsTheRestartsWithALine) {
  RegistryFixture f;
  const std::wstring maker = f.User(L"SOFTWARE\\Kestrovan");
  f.reg.AddKey(RegRoot::Users, maker + L"\\B Flicker").recreated = true;
  const auto lines = f.Clean();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.back(), L"Stopped deleting registry keys under HKEY_USERS\\" + maker + L" after 1000 deletions.");
  EXPECT_EQ(f.run.DoneCount, 1000);
}

// A key that cannot be opened or deleted produces no line and no count; what went before the
// failing child stays deleted.
TEST(RegistryCleanup, KeysThatCannotGoAreSkippedInSilence) {
  RegistryFixture f;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan").openDenied = true;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\A", RegView::Wow32);
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\B", RegView::Wow32).deleteDenied = true;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\C", RegView::Wow32);
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault\\Locked", RegView::Wow32).openDenied = true;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Tapwise 4.0", RegView::Wow32);

  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestrovan\\Tapwise 4.0"}));
  EXPECT_EQ(f.run.DoneCount, 1);
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault"));
  EXPECT_FALSE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\A", RegView::Wow32));
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\B", RegView::Wow32));
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\C", RegView::Wow32));
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault\\Locked", RegView::Wow32));
}

TEST(RegistryCleanup, UsersThatCannotBeOpenedLeaveTheMachineSteps) {
  RegistryFixture f;
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault");
  f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Pagevault"));
  f.reg.Find(RegRoot::Users, L"")->openDenied = true;
  EXPECT_EQ(f.Clean().size(), 1u);
  EXPECT_TRUE(f.reg.Exists(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Pagevault")));
}

// RegDeleteKeyExW is looked up at the first deletion and remembered by the program's run state;
// where Advapi32 lacks it, RegDeleteKeyW deletes instead.
TEST(RegistryCleanup, DeleteFunctionLookedUpOnce) {
  for (bool exported : {true, false}) {
    RegistryFixture f;
    f.reg.exportsRegDeleteKeyEx = exported;
    f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault\\A\\B");
    f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles", RegView::Wow32);
    f.reg.AddKey(RegRoot::Users, f.User(L"SOFTWARE\\Corvane\\Sentinel"));
    EXPECT_EQ(f.reg.regDeleteKeyExLookups, 0);
    EXPECT_EQ(f.Clean().size(), 3u);
    EXPECT_EQ(f.reg.regDeleteKeyExLookups, 1);
    EXPECT_EQ(f.reg.deleteKeyExCalls, exported ? 5 : 0);
    EXPECT_EQ(f.reg.deleteKeyCalls, exported ? 0 : 5);
    EXPECT_FALSE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault"));

    f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault");
    f.Clean();
    EXPECT_EQ(f.reg.regDeleteKeyExLookups, 1) << "remembered for the rest of the program";
    RunState freshProgram;
    CleanupContext other{f.os, freshProgram, f.channel};
    f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault");
    CleanRegistry(other, f.job);
    EXPECT_EQ(f.reg.regDeleteKeyExLookups, 2) << "each program asks once";
  }
}

TEST(RegistryCleanup, RegistryStageRunsAfterTheFileStages) {
  RunFixture f;
  f.machine.registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Tapwise 4.0\\Profiles");
  f.RunToEnd();
  auto lines = f.Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[lines.size() - 6], L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\Tapwise 4.0");
  EXPECT_EQ(lines[lines.size() - 5], L"Starting the WIA service...");
  EXPECT_EQ(lines[lines.size() - 4], L"Checking what is left...");
  EXPECT_EQ(lines[lines.size() - 2], L"Removed: 1 registry key.");
  EXPECT_EQ(lines.back(), L"Driver File Cleaner completed successfully.");
}

}  // namespace kdc::test
