#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/stages/RegistryCleanup.h"
#include "platform/preview/PreviewPlatform.h"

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
    job.RegistryList = BuildRegistryList();
  }
  std::vector<std::wstring> Clean() {
    CleanupContext c = ctx();
    CleanRegistry(c, job);
    channel.TakePendingLines();
    return Lines();
  }
  std::wstring User(const std::wstring& path) { return std::wstring(kUser) + L"\\" + path; }
  std::wstring Hku(const std::wstring& path) { return L"HKEY_USERS\\" + User(path); }
  sim::SimRegNode& UserKey(const std::wstring& path) { return reg.AddKey(RegRoot::Users, User(path)); }
  RegistryKeysLeft Left() {
    CleanupContext c = ctx();
    return FindRegistryKeysLeft(c, job.RegistryList);
  }
};

std::wstring Counted(const wchar_t* text, std::size_t size) { return std::wstring(text, size); }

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
  f.job.RegistryList.push_back(L"KF110");
  f.job.RegistryList.push_back(L"Folioline Pro");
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

  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{
                           L"Deleting registry key: B Flicker", L"Deleting registry key: C Trailhand",
                           L"Deleting registry key: D Sentinel", L"Deleting registry key: H Kestrovan QS"}));
  EXPECT_EQ(f.run.DoneCount, 4);
  for (const wchar_t* kept : {L"A Flicker", L"E FOLIOLINE", L"F folioline", L"G Kestrovan Qs"})
    EXPECT_TRUE(f.reg.Exists(RegRoot::Users, maker + kept)) << kept;
  EXPECT_EQ(f.reg.deleteCalls, 5);  // five deletions, one of them a child; A never opens for DELETE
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

  EXPECT_EQ(f.Clean(),
            (std::vector<std::wstring>{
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

// NtCreateKey makes names with a NUL in them, in any user's own hive. Each key is deleted as itself,
// by its whole name: a name cut at the NUL would name another key (one that must stay), or the
// parent itself again.
TEST(RegistryCleanup, NamesWithANulAreDeletedAsThemselves) {
  RegistryFixture f;
  const std::wstring maker = L"SOFTWARE\\Kestrovan\\";
  f.UserKey(maker + L"KeepMe\\Settings");
  f.UserKey(maker + Counted(L"KeepMe\0Folioline", 16));
  f.UserKey(maker + L"CommonFiles\\" + Counted(L"x\0y", 3) + L"\\Deep");
  f.UserKey(maker + L"CommonFiles\\x");

  const std::wstring hku = L"Deleting registry key: " + f.Hku(maker);
  EXPECT_EQ(f.Clean(),
            (std::vector<std::wstring>{hku + L"CommonFiles", L"Deleting registry key: KeepMe<U+0000>Folioline"}));
  EXPECT_EQ(f.run.DoneCount, 2);
  EXPECT_EQ(f.reg.AllPaths(RegRoot::Users),
            (std::vector<std::wstring>{L".DEFAULT", kUser, f.User(L"SOFTWARE"), f.User(L"SOFTWARE\\Kestrovan"),
                                       f.User(maker + L"KeepMe"), f.User(maker + L"KeepMe\\Settings")}));
  // The run's record keeps the exact name.
  ASSERT_EQ(f.run.Actions.size(), 2u);
  EXPECT_EQ(f.run.Actions[1].target, f.Hku(maker) + Counted(L"KeepMe\0Folioline", 16));
  EXPECT_NE(RunReportJson(f.run, {}).find("KeepMe\\u0000Folioline"), std::string::npos);
}

// A child whose name is a NUL and more reads as an empty name when cut: it would open its parent
// again, for ever.
TEST(RegistryCleanup, NameStartingWithANulEndsNormally) {
  RegistryFixture f;
  f.UserKey(L"SOFTWARE\\Kestrovan\\Pagevault\\" + Counted(L"\0x", 2));
  f.UserKey(L"SOFTWARE\\Kestrovan\\" + Counted(L"\0Flicker", 8));
  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{L"Deleting registry key: " + f.Hku(L"SOFTWARE\\Kestrovan\\Pagevault"),
                                                  L"Deleting registry key: <U+0000>Flicker"}));
  EXPECT_EQ(f.reg.AllPaths(RegRoot::Users).back(), f.User(L"SOFTWARE\\Kestrovan"));
}

// Windows allows 255 characters in a key name: such a key neither ends a walk nor hides the keys
// after it, in the run or in the check after it.
TEST(RegistryCleanup, NamesOf255CharactersAreReadWhole) {
  RegistryFixture f;
  const std::wstring maker = L"SOFTWARE\\Kestrovan\\";
  const std::wstring longOther(255, L'A');
  const std::wstring longLine = L"Flicker" + std::wstring(248, L'x');
  f.UserKey(maker + longOther);
  f.UserKey(maker + longLine + L"\\" + longOther);
  f.UserKey(maker + L"B Sentinel").deleteDenied = true;
  f.UserKey(maker + L"C Trailhand");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault\\" + longOther);

  EXPECT_EQ(f.Clean(),
            (std::vector<std::wstring>{L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\Pagevault",
                                       L"Deleting registry key: C Trailhand", L"Deleting registry key: " + longLine}));
  EXPECT_TRUE(f.reg.Exists(RegRoot::Users, f.User(maker + longOther)));
  const RegistryKeysLeft left = f.Left();
  EXPECT_EQ(left.keys, std::vector<std::wstring>{f.Hku(maker + L"B Sentinel")});
  EXPECT_TRUE(left.unreadable.empty());

  f.UserKey(maker + L"D Flicker" + std::wstring(250, L'x'));
  EXPECT_EQ(f.Left().keys.size(), 2u) << "a name past 255 characters is read whole too";
}

// An enumeration that ends on an error other than "no more items" may have passed keys over: it
// says so, counts a failure, and the check does not call the machine clean.
TEST(RegistryCleanup, EnumerationThatFailsSaysSo) {
  RegistryFixture f;
  f.UserKey(L"SOFTWARE\\Kestrovan").enumError = 1009;
  f.UserKey(L"SOFTWARE\\Kestrovan\\Pagevault");
  f.UserKey(L"SOFTWARE\\Corvane").enumError = 1017;
  const std::wstring kestrovan = f.Hku(L"SOFTWARE\\Kestrovan");
  EXPECT_EQ(f.Clean(), (std::vector<std::wstring>{
                           L"Deleting registry key: " + kestrovan + L"\\Pagevault",
                           L"Reading the subkeys of " + kestrovan + L" failed (error 1009).",
                           L"Reading the subkeys of " + f.Hku(L"SOFTWARE\\Corvane") + L" failed (error 1017)."}));
  EXPECT_EQ(f.run.ErrorCount, 2);
  EXPECT_EQ(f.Left().unreadable.size(), 2u);

  RegistryFixture g;  // inside a tree being deleted: the tree stays, with a line
  g.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\Sub").enumError = 1009;
  EXPECT_EQ(
      g.Clean(),
      std::vector<std::wstring>{
          L"Reading the subkeys of HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\CommonFiles\\Sub failed (error 1009)."});
  EXPECT_EQ(g.run.ErrorCount, 1);
  EXPECT_TRUE(g.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\CommonFiles\\Sub"));
}

// A user can make a link key in their own hive pointing anywhere (under Wine even into another
// hive). A link is deleted as itself with its own line; what it points to stays, and a link to its
// own parent is no loop.
TEST(RegistryCleanup, LinksAreDeletedAsLinksNeverTheirTargets) {
  RegistryFixture f;
  auto& machineKey = f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep\\Child");
  const std::wstring maker = L"SOFTWARE\\Kestrovan\\";
  f.reg.MakeLink(RegRoot::Users, f.User(maker + L"Pagevault"), machineKey);
  f.reg.MakeLink(RegRoot::Users, f.User(maker + L"Folioline Pro\\Shortcut"), machineKey);
  f.reg.MakeLink(RegRoot::Users, f.User(maker + L"Tapwise 4.0"),
                 *f.reg.Find(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan")));
  f.reg.MakeLink(RegRoot::Users, f.User(maker + L"Flicker Loop\\Up"), f.UserKey(maker + L"Flicker Loop"));

  const std::wstring link = L"Deleting registry link: " + f.Hku(maker);
  EXPECT_EQ(f.Clean(),
            (std::vector<std::wstring>{link + L"Pagevault", link + L"Tapwise 4.0", link + L"Flicker Loop\\Up",
                                       L"Deleting registry key: Flicker Loop", link + L"Folioline Pro\\Shortcut",
                                       L"Deleting registry key: Folioline Pro"}));
  EXPECT_EQ(f.run.DoneCount, 6);
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep\\Child"));
  EXPECT_EQ(f.reg.AllPaths(RegRoot::Users).back(), f.User(L"SOFTWARE\\Kestrovan"));
}

// A link on the way to a place (a user's maker or brand key made a link to a machine key) is not
// followed, by the run or by the check after it; a link that stays is listed as itself.
TEST(RegistryCleanup, NoLinkOnTheWayIsFollowed) {
  RegistryFixture f;
  auto& vendor = f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Sentinel Pro");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Pagevault");
  f.reg.MakeLink(RegRoot::Users, f.User(L"SOFTWARE\\Corvane"), vendor);
  f.reg.MakeLink(RegRoot::Users, L".DEFAULT\\SOFTWARE\\Kestrovan", vendor);
  f.reg.MakeLink(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\CommonFiles"), vendor).deleteDenied = true;
  const auto before = f.reg.AllPaths(RegRoot::LocalMachine);

  EXPECT_EQ(
      f.Clean(),
      (std::vector<std::wstring>{
          L"HKEY_USERS\\.DEFAULT\\SOFTWARE\\Kestrovan is a registry link; nothing is deleted through it.",
          L"HKEY_USERS\\" + f.User(L"SOFTWARE\\Corvane") + L" is a registry link; nothing is deleted through it."}));
  EXPECT_EQ(f.reg.AllPaths(RegRoot::LocalMachine), before);
  EXPECT_EQ(f.Left().keys, std::vector<std::wstring>{f.Hku(L"SOFTWARE\\Kestrovan\\CommonFiles")});
}

// Recursion is bounded: a tree deeper than any of the maker's stops with a line and stays.
TEST(RegistryCleanup, DepthIsBounded) {
  RegistryFixture f;
  std::wstring deep = L"SOFTWARE\\Kestrovan\\CommonFiles";
  for (int i = 0; i < 70; ++i) deep += L"\\k";
  f.reg.AddKey(RegRoot::LocalMachine, deep);
  std::wstring stopped = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\CommonFiles";
  for (int i = 0; i < 64; ++i) stopped += L"\\k";
  EXPECT_EQ(f.Clean(), std::vector<std::wstring>{L"Stopped deleting registry keys at " + stopped +
                                                 L": it lies more than 64 keys deep."});
  EXPECT_EQ(f.run.ErrorCount, 1);
  EXPECT_TRUE(f.reg.Exists(RegRoot::LocalMachine, deep));
}

// A preview walks the same keys and changes none: links, NUL names and all.
TEST(RegistryCleanup, PreviewChangesNothing) {
  RegistryFixture f;
  f.reg.MakeLink(RegRoot::Users, f.User(L"SOFTWARE\\Kestrovan\\Pagevault"),
                 f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep"));
  f.UserKey(L"SOFTWARE\\Kestrovan\\" + Counted(L"KeepMe\0Folioline", 16) + L"\\" + Counted(L"\0x", 2));
  f.UserKey(L"SOFTWARE\\Kestrovan\\KeepMe");
  const auto users = f.reg.AllPaths(RegRoot::Users);
  PreviewPlatform whatIf(f.os);
  Platform os = whatIf.platform();
  f.run.Preview = true;
  CleanupContext c{os, f.run, f.channel};
  CleanRegistry(c, f.job);
  f.channel.TakePendingLines();
  EXPECT_EQ(f.Lines(),
            (std::vector<std::wstring>{L"Would delete registry link: " + f.Hku(L"SOFTWARE\\Kestrovan\\Pagevault"),
                                       L"Would delete registry key: KeepMe<U+0000>Folioline"}));
  EXPECT_EQ(f.reg.AllPaths(RegRoot::Users), users);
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
