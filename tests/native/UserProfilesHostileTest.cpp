// What an ordinary user of the PC can set up in their own profile, hive and the shared folders to
// make a run cleaning every user's profile reach what is neither theirs nor the maker's.
#include <gtest/gtest.h>

#include <algorithm>

#include "ProfileFixtures.h"
#include "RunFixture.h"
#include "engine/targets/UserProfiles.h"

namespace kdc::test {
namespace {

constexpr wchar_t kShellFolders[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kBob[] = L"S-1-5-21-1-2-3-1003";
constexpr wchar_t kTwainFile[] = L"\\Kestrovan\\TWAIN\\KF110.ds";
constexpr wchar_t kListed[] = L"SOFTWARE\\Kestrovan\\Tapwise 4.0";

struct HostileFixture : RunFixture {
  void AddProfile(const std::wstring& sid, const std::wstring& folder, const std::wstring& account, bool loaded) {
    AddProfileEntry(machine, sid, folder, account);
    machine.files.AddFolder(folder);
    if (loaded) machine.registry.AddKey(RegRoot::Users, sid + L"\\Software");
  }
  // A hive file on the disk holding the maker's listed key (made below path on the way).
  sim::SimRegNode& AddHiveWithMakerKey(const std::wstring& path) {
    machine.files.AddFile(path);
    sim::SimRegNode& hive = machine.registry.AddHiveFile(path);
    sim::SimRegNode* node = &hive;
    for (const wchar_t* name : {L"SOFTWARE", L"Kestrovan", L"Tapwise 4.0"})
      node = &machine.registry.AddChild(*node, name);
    return hive;
  }
  bool HasLine(const std::wstring& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool AnyLineStarts(const std::wstring& start) const {
    const auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; });
  }
};

bool HasMakerKey(sim::SimRegNode& hive) {
  sim::SimRegNode* software = hive.Child(L"SOFTWARE");
  sim::SimRegNode* maker = software ? software->Child(L"Kestrovan") : nullptr;
  return maker && maker->Child(L"Tapwise 4.0");
}

}  // namespace

// Profiles moved to another drive (C:\Users\bob a junction to D:\Users\bob) are legitimate; another
// user who points their own AppData at bob's real place must not have it taken for theirs.
TEST(UserProfilesHostile, AnotherUsersMovedProfileIsNotTheirsByItsRealPlaceEither) {
  HostileFixture f;
  f.machine.files.AddFile(std::wstring(L"D:\\Users\\bob\\AppData\\Local") + kTwainFile);
  f.machine.files.AddFolderLink(L"C:\\Users\\bob", L"D:\\Users\\bob");
  f.AddProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob", /*loaded=*/true);
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/true);
  f.machine.files.AddFolderLink(L"C:\\Users\\alice\\AppData\\Local", L"D:\\Users\\bob\\AppData\\Local");
  f.RunToEnd();

  EXPECT_TRUE(
      f.HasLine(L"Not cleaning C:\\Users\\alice\\AppData\\Local of KIM-PC\\alice: it leads to "
                L"D:\\Users\\bob\\AppData\\Local, which is not theirs."));
  EXPECT_FALSE(f.AnyLineStarts(L"Deleting C:\\Users\\alice\\AppData\\Local\\"));
  // bob's own data is cleaned as his, where his profile really is.
  EXPECT_TRUE(f.HasLine(std::wstring(L"Deleting C:\\Users\\bob\\AppData\\Local") + kTwainFile + L"..."));
  EXPECT_FALSE(f.machine.files.Exists(std::wstring(L"D:\\Users\\bob\\AppData\\Local") + kTwainFile));
}

// A signed-out user's hive files are loaded only from where the profile folder really is: a junction
// the user made on the way (their AppData\Local) could lead the load to any hive file of the PC, one
// of another user's, an old installation's or the Default profile's.
TEST(UserProfilesHostile, AHiveFileIsLoadedOnlyFromTheProfileFolderNotThroughALinkTheUserMade) {
  HostileFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/false);
  sim::SimRegNode& own = f.AddHiveWithMakerKey(L"C:\\Users\\alice\\NTUSER.DAT");
  const std::wstring foreignLocal = L"C:\\Windows.old\\Users\\bob\\AppData\\Local";
  sim::SimRegNode& foreign = f.AddHiveWithMakerKey(foreignLocal + L"\\Microsoft\\Windows\\UsrClass.dat");
  f.machine.files.AddFolderLink(L"C:\\Users\\alice\\AppData\\Local", foreignLocal);
  f.RunToEnd();

  EXPECT_FALSE(HasMakerKey(own));  // her own hive is cleaned
  EXPECT_TRUE(HasMakerKey(foreign));
  EXPECT_TRUE(f.HasLine(std::wstring(L"The registry of KIM-PC\\alice (C:\\Users\\alice") + kClassesHiveBelow +
                        L") could not be loaded (error " + ErrorCodeText(kErrorReachedThroughLink) +
                        L"); it is not cleaned."));
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
}

// A user's redirected AppData on a share is cleaned with the run's rights. This PC reached through
// the web-folder redirector ("server@port", "server@SSL") is still this PC, and a drive's
// administrative share (C$, ADMIN$) is no user's own folder: behind a name that merely resolves to
// this PC (a DNS record any domain user may add, a public name for 127.0.0.1) it is this PC's disk,
// where junctions are followed by the server and no final path shows them.
TEST(UserProfilesHostile, ThisPcByAWebFolderNameOrAnAdministrativeShareIsNoRedirection) {
  const std::vector<std::wstring> names = {L"KIM-PC", L"kim-pc", L"kim-pc.corp.example"};
  struct Case {
    const wchar_t* path;
    bool share;
  } cases[] = {
      {L"\\\\localhost@8080\\DavWWWRoot\\alice", false},
      {L"\\\\KIM-PC@SSL\\DavWWWRoot\\alice", false},
      {L"\\\\kim-pc@SSL@443\\DavWWWRoot", false},
      {L"\\\\127.0.0.1@80\\alice", false},
      {L"\\\\127.0.0.1.nip.example\\C$\\Users\\bob\\AppData\\Local", false},
      {L"\\\\kim-alias.corp.example\\c$\\Windows", false},
      {L"\\\\kim-alias.corp.example\\ADMIN$\\Temp", false},
      {L"\\\\fileserver\\users$\\alice\\AppData", true},
      {L"\\\\fileserver\\home\\alice$", true},
      {L"\\\\fileserver\\CC$\\alice", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOtherComputerShare(c.path, names), c.share) << c.path;
}

// A moved AppData is trusted as Windows names it, its real place taken once when the run lists it.
// A folder below it that the user swaps for a link after that is still refused: the checks below a
// moved root compare with its real place, not with whatever the path leads to at deletion time.
TEST(UserProfilesHostile, BelowAMovedAppDataAFolderSwappedForALinkAfterListingIsNotFollowed) {
  HostileFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/true);
  const std::wstring real = L"D:\\Moved\\alice\\Local";
  f.machine.files.AddFile(real + kTwainFile);
  f.machine.files.AddFile(real + L"\\Kestrovan\\TWAIN\\Sub\\more.ini");
  f.machine.files.AddFolderLink(L"C:\\Users\\alice\\AppData\\Local", real);
  f.machine.files.AddFile(L"C:\\Windows\\Precious\\KF110.ds", "keep");
  f.machine.files.AddFile(L"C:\\Windows\\Precious\\Sub\\more.ini", "keep");
  bool swapped = false;
  auto swap = [&](const std::wstring& path) {
    if (swapped || path.rfind(L"C:\\Users\\alice\\AppData\\Local\\Kestrovan", 0) != 0) return;
    swapped = true;
    ASSERT_TRUE(f.machine.files.ReplaceWithLink(real + L"\\Kestrovan\\TWAIN", L"C:\\Windows\\Precious"));
  };
  f.machine.files.beforeOpenEntry = swap;
  f.machine.files.beforeHoldFolder = swap;
  f.RunToEnd();

  ASSERT_TRUE(swapped);
  EXPECT_TRUE(f.machine.files.Exists(L"C:\\Windows\\Precious\\KF110.ds"));
  EXPECT_TRUE(f.machine.files.Exists(L"C:\\Windows\\Precious\\Sub\\more.ini"));
  EXPECT_TRUE(f.machine.files.deleteAtRestart.empty());
}

// A signed-out user's hive is a file they wrote: registry links in it, on the way to the maker's keys
// or among them, lead to the machine's keys, which the cleaning of that hive must leave whole.
TEST(UserProfilesHostile, RegistryLinksInAHiveTheRunLoadedAreNotFollowed) {
  struct Case {
    const wchar_t* below;   // the hive file, below the profile folder
    const wchar_t* linkAt;  // below the hive's root
    const wchar_t* target;  // below HKEY_LOCAL_MACHINE
    const wchar_t* victim;  // what following the link would delete, below HKEY_LOCAL_MACHINE
  } cases[] = {
      {L"NTUSER.DAT", L"SOFTWARE", L"SOFTWARE\\Victim", L"SOFTWARE\\Victim\\Kestrovan\\Tapwise 4.0\\Settings"},
      {L"NTUSER.DAT", L"SOFTWARE\\Kestrovan", L"SOFTWARE\\Victim\\Kestrovan",
       L"SOFTWARE\\Victim\\Kestrovan\\Tapwise 4.0\\Settings"},
      {L"NTUSER.DAT", L"SOFTWARE\\Kestrovan\\Tapwise 4.0", L"SOFTWARE\\Victim\\Kestrovan\\Tapwise 4.0",
       L"SOFTWARE\\Victim\\Kestrovan\\Tapwise 4.0\\Settings"},
      {kClassesHiveBelow + 1, L"VirtualStore\\MACHINE", L"SOFTWARE\\Victim",
       L"SOFTWARE\\Victim\\SOFTWARE\\Kestrovan\\Tapwise 4.0\\Settings"},
  };
  for (const auto& c : cases) {
    HostileFixture f;
    f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/false);
    const std::wstring file = L"C:\\Users\\alice\\" + std::wstring(c.below);
    f.machine.files.AddFile(file);
    sim::SimRegNode& hive = f.machine.registry.AddHiveFile(file);
    sim::SimRegNode& target = f.machine.registry.AddKey(RegRoot::LocalMachine, c.target);
    f.machine.registry.AddKey(RegRoot::LocalMachine, c.victim);
    // The link, made in the hive file as the user's own program would have made it.
    sim::SimRegNode* node = &hive;
    const std::wstring linkAt = c.linkAt;
    for (std::size_t start = 0, end; start <= linkAt.size(); start = end + 1) {
      end = std::min(linkAt.find(L'\\', start), linkAt.size());
      node = &f.machine.registry.AddChild(*node, linkAt.substr(start, end - start));
    }
    node->isLink = true;
    for (auto& sibling : target.parent->children)
      if (sibling.get() == &target) node->linkTarget = sibling;
    f.RunToEnd();

    EXPECT_TRUE(f.machine.registry.Exists(RegRoot::LocalMachine, c.victim)) << c.linkAt;
    EXPECT_TRUE(f.machine.registry.loadedHives.empty()) << c.linkAt;
  }
}

// A directory symbolic link (any user may make one in developer mode) can lead to a share path,
// which a junction cannot. Where an AppData folder really is is held to the same rule as the value
// naming it: this PC reached as a share is not another computer.
TEST(UserProfilesHostile, AnAppDataLinkToThisPcAsAShareIsNotTrusted) {
  for (const wchar_t* target : {L"\\\\localhost\\C$\\Windows", L"\\\\KIM-PC\\Users\\bob\\AppData\\Local",
                                L"\\\\127.0.0.1\\C$\\Program Files"}) {
    HostileFixture f;
    f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/true);
    f.machine.files.AddFile(std::wstring(target) + kTwainFile);
    f.machine.files.AddFolderLink(L"C:\\Users\\alice\\AppData\\Local", target);
    f.RunToEnd();
    EXPECT_TRUE(f.machine.files.Exists(std::wstring(target) + kTwainFile)) << target;
    EXPECT_TRUE(f.HasLine(L"Not cleaning C:\\Users\\alice\\AppData\\Local of KIM-PC\\alice: it leads to " +
                          std::wstring(target) + L", which is not theirs."))
        << target;
  }
}

// Each folder on the way from a profile's AppData to the maker's data is the user's to make a link:
// what lies behind it stays, wherever the link was planted.
TEST(UserProfilesHostile, ALinkPlantedOnTheWayToTheMakersDataInAProfileIsNotFollowed) {
  const std::wstring local = L"C:\\Users\\alice\\AppData\\Local";
  struct Case {
    const wchar_t* linkAt;  // below Local AppData
    const wchar_t* keep;    // the file behind it that must stay
  } cases[] = {
      {L"VirtualStore", L"C:\\Precious\\Program Files (x86)\\Kestrovan\\KF110\\scan.ini"},
      {L"VirtualStore\\Program Files (x86)", L"C:\\Precious\\Kestrovan\\KF110\\scan.ini"},
      {L"VirtualStore\\Program Files (x86)\\Kestrovan", L"C:\\Precious\\KF110\\scan.ini"},
      {L"Kestrovan", L"C:\\Precious\\TWAIN\\KF110.ds"},
      {L"Kestrovan\\TWAIN", L"C:\\Precious\\KF110.ds"},
  };
  for (const auto& c : cases) {
    HostileFixture f;
    f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice", /*loaded=*/true);
    f.machine.files.AddFile(c.keep, "keep");
    f.machine.files.AddFolderLink(local + L"\\" + c.linkAt, L"C:\\Precious");
    f.RunToEnd();
    EXPECT_TRUE(f.machine.files.Exists(c.keep)) << c.linkAt;
    EXPECT_TRUE(f.machine.files.deleteAtRestart.empty()) << c.linkAt;
  }
}

}  // namespace kdc::test
