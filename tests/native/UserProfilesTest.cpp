// Every user's profile: which profiles and folders a run cleans, and what a user who controls their
// own profile and hive cannot make it clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <nlohmann/json.hpp>

#include "ProfileFixtures.h"
#include "RunFixture.h"
#include "engine/formats/RegistryNames.h"
#include "engine/pipeline/Report.h"
#include "engine/pipeline/WindowlessRun.h"
#include "engine/run/Options.h"
#include "engine/targets/UserProfiles.h"
#include "platform/preview/PreviewPlatform.h"

namespace kdc::test {
namespace {

constexpr wchar_t kShellFolders[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kKim[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";  // the running account
constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kBob[] = L"S-1-12-1-4-5-6-7";
constexpr wchar_t kTwainFile[] = L"\\Kestrovan\\TWAIN\\KF110.ds";
constexpr wchar_t kRoamingFile[] = L"\\Kestrovan\\Tapwise 4\\settings.ini";
constexpr wchar_t kVirtualFile[] = L"\\VirtualStore\\Program Files (x86)\\Kestrovan\\KF110\\scan.ini";

struct ProfilesFixture : RunFixture {
  // A profile in ProfileList, its account known, with the maker's data in its default folders. A
  // loaded profile has its hive below HKEY_USERS.
  void AddProfile(const std::wstring& sid, const std::wstring& folder, const std::wstring& account,
                  bool loaded = true) {
    AddProfileEntry(sid, folder, account);
    const std::wstring expanded = folder.rfind(L"%SystemDrive%", 0) == 0 ? L"C:" + folder.substr(13) : folder;
    AddData(expanded + L"\\AppData\\Local", expanded + L"\\AppData\\Roaming");
    if (loaded) machine.registry.AddKey(RegRoot::Users, sid + L"\\Software");
  }
  void AddProfileEntry(const std::wstring& sid, const std::wstring& folder, const std::wstring& account) {
    test::AddProfileEntry(machine, sid, folder, account);
  }
  void AddData(const std::wstring& local, const std::wstring& roaming) {
    machine.files.AddFile(local + kTwainFile);
    machine.files.AddFile(local + kVirtualFile);
    machine.files.AddFile(roaming + kRoamingFile);
  }
  void SetShellFolder(const std::wstring& sid, const std::wstring& name, const std::wstring& value) {
    machine.registry.AddKey(RegRoot::Users, sid + kShellFolders).SetString(name, value, RegValueType::ExpandString);
  }
  int CountLines(const std::wstring& line) const {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  bool HasLine(const std::wstring& line) const { return CountLines(line) > 0; }
  bool Exists(const std::wstring& path) { return machine.files.Exists(path); }
};

}  // namespace

TEST(UserProfiles, OnlyPeoplesAccountsAreProfilesToClean) {
  struct Case {
    const wchar_t* sid;
    bool user;
  } cases[] = {
      {L"S-1-5-21-1-2-3-1001", true},
      {L"s-1-5-21-1-2-3-500", true},
      {L"S-1-12-1-1-2-3-4", true},
      {L"S-1-5-18", false},
      {L"S-1-5-19", false},
      {L"S-1-5-20", false},
      {L".DEFAULT", false},
      {L"S-1-5-21", false},
      {L"S-1-5-80-1-2", false},
      // Windows keeps a damaged profile's entry beside the new one under the SID plus ".bak".
      {L"S-1-5-21-1-2-3-1001.bak", false},
      {L"S-1-5-21-1-2-3-", false},
      {L"S-1-5-21-1--3-1001", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUserSid(c.sid), c.user) << c.sid;
}

TEST(UserProfiles, PathsExpandWithTheProfilesOwnFolderOnly) {
  struct Case {
    const wchar_t* text;
    const wchar_t* expanded;  // null: refused
  } cases[] = {
      {L"%USERPROFILE%\\AppData\\Local", L"C:\\Users\\alice\\AppData\\Local"},
      {L"%userprofile%\\x", L"C:\\Users\\alice\\x"},
      {L"%SystemDrive%\\Users\\alice", L"C:\\Users\\alice"},
      {L"%SystemRoot%\\Temp", L"C:\\Windows\\Temp"},
      {L"D:\\Data", L"D:\\Data"},
      {L"%LOCALAPPDATA%\\x", nullptr},  // the running account's, never the profile's
      {L"%TEMP%", nullptr},
      {L"%USERPROFILE\\x", nullptr},
  };
  for (const auto& c : cases) {
    std::wstring out;
    const bool expanded = ExpandProfileText(c.text, L"C:\\Users\\alice", L"C:\\Windows", out);
    EXPECT_EQ(expanded, c.expanded != nullptr) << c.text;
    if (expanded && c.expanded) {
      EXPECT_EQ(out, c.expanded) << c.text;
    }
  }
}

// A user writes their own User Shell Folders: a name of this very PC reaches its Windows folder with
// the run's rights. Only a share on another computer is taken for folder redirection.
TEST(UserProfiles, OnlyAShareOnAnotherComputerCountsAsRedirection) {
  const std::vector<std::wstring> names = {L"KIM-PC", L"kim-pc", L"kim-pc.corp.example"};
  struct Case {
    const wchar_t* path;
    bool share;
  } cases[] = {
      {L"\\\\fileserver\\users$\\alice\\AppData", true},
      {L"\\\\fs01.corp.example\\home\\alice", true},
      {L"\\\\cafe\\home\\alice", true},
      {L"\\\\localhost\\C$\\Windows", false},
      {L"\\\\LOCALHOST.\\C$\\Windows", false},
      {L"\\\\localhost.localdomain\\C$", false},
      {L"\\\\127.0.0.1\\C$\\Windows", false},
      {L"\\\\127.1\\C$", false},
      {L"\\\\2130706433\\C$", false},
      {L"\\\\0x7f.0.0.1\\C$", false},
      {L"\\\\10.1.2.3\\share", false},  // perhaps this PC's own address
      {L"\\\\[::1]\\C$", false},
      {L"\\\\--1.ipv6-literal.net\\C$", false},
      {L"\\\\KIM-PC\\C$\\Windows", false},
      {L"\\\\kim-pc.corp.example\\C$", false},
      {L"\\\\?\\UNC\\fileserver\\share", false},
      {L"\\\\?\\C:\\Windows", false},
      {L"\\\\.\\C:\\Windows", false},
      {L"\\\\fileserver", false},
      {L"\\\\fileserver\\share\\..\\..\\localhost\\C$", false},
      {L"\\\\fileserver\\share\\a:stream", false},
      {L"C:\\Users\\alice", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOtherComputerShare(c.path, names), c.share) << c.path;
}

TEST(UserProfiles, ARunCleansEveryProfileLoadedOrNotAndTheRunningAccountsOnlyOnce) {
  ProfilesFixture f;
  f.AddProfile(kKim, L"C:\\Users\\kim", L"KIM-PC\\kim");
  f.AddProfile(kAlice, L"%SystemDrive%\\Users\\alice", L"KIM-PC\\alice");
  f.AddProfile(kBob, L"C:\\Users\\bob", L"", /*loaded=*/false);
  f.machine.processes.accountNames.erase(kBob);  // unknown account: named by its SID
  f.machine.registry.AddKey(RegRoot::LocalMachine, std::wstring(kProfileList) + L"S-1-5-18")
      .SetString(L"ProfileImagePath", L"%SystemRoot%\\system32\\config\\systemprofile");
  f.RunToEnd();

  for (const wchar_t* user : {L"kim", L"alice", L"bob"}) {
    const std::wstring local = std::wstring(L"C:\\Users\\") + user + L"\\AppData\\Local";
    const std::wstring roaming = std::wstring(L"C:\\Users\\") + user + L"\\AppData\\Roaming";
    EXPECT_FALSE(f.Exists(local + kTwainFile)) << user;
    EXPECT_FALSE(f.Exists(local + L"\\VirtualStore\\Program Files (x86)\\Kestrovan")) << user;
    EXPECT_FALSE(f.Exists(roaming + L"\\Kestrovan\\Tapwise 4")) << user;
    EXPECT_EQ(f.CountLines(L"Deleting " + local + kTwainFile + L"..."), 1) << user;
  }
  EXPECT_TRUE(f.HasLine(L"Cleaning the profile of KIM-PC\\alice (C:\\Users\\alice)..."));
  EXPECT_TRUE(f.HasLine(std::wstring(L"Cleaning the profile of ") + kBob + L" (C:\\Users\\bob)..."));
  EXPECT_FALSE(f.HasLine(L"Cleaning the profile of S-1-5-18 (C:\\Windows\\system32\\config\\systemprofile)..."));
  EXPECT_EQ(f.run.ErrorCount, 0);

  // The report says whose profile each action was in.
  const auto json = nlohmann::json::parse(RunReportJson(f.run, {}));
  std::map<std::string, std::string> profileOf;
  for (const auto& action : json["actions"])
    if (action.contains("profile")) profileOf[action["target"]] = action["profile"];
  EXPECT_EQ(profileOf["C:\\Users\\alice\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ds"], "KIM-PC\\alice");
  EXPECT_EQ(profileOf["C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4"], "KIM-PC\\kim");
  EXPECT_EQ(profileOf["C:\\Users\\bob\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ds"], Utf8(kBob));
}

// Where a user's hive puts their AppData: in the profile, or redirected to another computer's share,
// it is cleaned; anything else that user could name is not cleaned at all.
TEST(UserProfiles, AUsersShellFolderValueCannotLeadTheRunOutOfTheirProfile) {
  struct Case {
    const wchar_t* value;
    const wchar_t* folder;  // where the data lies
    bool cleaned;
  } cases[] = {
      {L"%USERPROFILE%\\AppData\\Local", L"C:\\Users\\alice\\AppData\\Local", true},
      {L"%USERPROFILE%\\Elsewhere", L"C:\\Users\\alice\\Elsewhere", true},
      {L"\\\\fileserver\\users$\\alice\\Local", L"\\\\fileserver\\users$\\alice\\Local", true},
      {L"C:\\Windows", L"C:\\Windows", false},
      {L"%SystemRoot%", L"C:\\Windows", false},
      {L"C:\\Program Files (x86)\\Other", L"C:\\Program Files (x86)\\Other", false},
      {L"%USERPROFILE%\\..\\..\\ProgramData", L"C:\\ProgramData", false},
      {L"C:\\Users\\carol\\AppData\\Local", L"C:\\Users\\carol\\AppData\\Local", false},
      {L"D:\\Scratch", L"D:\\Scratch", false},
      {L"\\\\localhost\\C$\\Windows", L"\\\\localhost\\C$\\Windows", false},
      {L"\\\\KIM-PC\\C$\\Windows", L"\\\\KIM-PC\\C$\\Windows", false},
      {L"\\\\127.0.0.1\\C$\\Windows", L"\\\\127.0.0.1\\C$\\Windows", false},
  };
  for (const auto& c : cases) {
    ProfilesFixture f;
    f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
    f.SetShellFolder(kAlice, L"Local AppData", c.value);
    f.machine.files.AddFile(std::wstring(c.folder) + kTwainFile);
    f.RunToEnd();
    EXPECT_NE(f.Exists(std::wstring(c.folder) + kTwainFile), c.cleaned) << c.value;
    // The roaming folder, named by no value, is the default one and cleaned all the same.
    EXPECT_FALSE(f.Exists(L"C:\\Users\\alice\\AppData\\Roaming\\Kestrovan\\Tapwise 4")) << c.value;
    if (!c.cleaned) {
      EXPECT_TRUE(f.HasLine(std::wstring(L"Not cleaning ") + c.value +
                            L" (Local AppData of KIM-PC\\alice): it is neither in the profile nor a share on "
                            L"another computer."))
          << c.value;
    }
  }
}

// The user's hive is a file they wrote: a registry link in it is not followed to find their folders.
TEST(UserProfiles, AShellFoldersKeyThatIsARegistryLinkIsNotFollowed) {
  ProfilesFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  sim::SimRegNode& elsewhere = f.machine.registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Elsewhere");
  elsewhere.SetString(L"Local AppData", L"%USERPROFILE%\\AppData\\Local", RegValueType::ExpandString);
  f.machine.registry.MakeLink(RegRoot::Users, kAlice + std::wstring(kShellFolders), elsewhere);
  f.RunToEnd();
  EXPECT_EQ(f.CountLines(L"HKEY_USERS\\" + std::wstring(kAlice) + kShellFolders +
                         L" is a registry link; the profile's AppData folders are not cleaned."),
            1);
  EXPECT_TRUE(f.Exists(L"C:\\Users\\alice\\AppData\\Local" + std::wstring(kTwainFile)));
}

// A moved profile or AppData is a junction to another folder: trusted as Windows names it, with
// links checked only below it. A junction the user made to the machine's folders or another profile
// is not followed.
TEST(UserProfiles, AMovedFolderIsCleanedWhereItIsButNotWhenItLeadsToWhatIsNotTheUsers) {
  struct Case {
    const wchar_t* target;
    bool cleaned;
  } cases[] = {
      {L"D:\\Moved\\alice\\Local", true},
      {L"C:\\Windows", false},
      {L"C:\\Program Files", false},
      {L"C:\\Users\\bob\\AppData\\Local", false},
  };
  for (const auto& c : cases) {
    ProfilesFixture f;
    f.AddProfileEntry(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
    f.AddProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
    const std::wstring local = L"C:\\Users\\alice\\AppData\\Local";
    f.machine.files.AddFile(std::wstring(c.target) + kTwainFile);
    f.machine.files.AddFolderLink(local, c.target);
    f.RunToEnd();
    const bool deletedThroughAlice = f.HasLine(L"Deleting " + local + kTwainFile + L"...");
    EXPECT_EQ(deletedThroughAlice, c.cleaned) << c.target;
    if (c.cleaned) {
      EXPECT_FALSE(f.Exists(std::wstring(c.target) + kTwainFile)) << c.target;
      EXPECT_EQ(f.run.ErrorCount, 0) << c.target;
    } else {
      EXPECT_TRUE(f.HasLine(L"Not cleaning " + local + L" of KIM-PC\\alice: it leads to " + c.target +
                            L", which is not theirs."))
          << c.target;
    }
  }
}

// Below a trusted root, a link the user planted is still refused, and nothing in a profile is left
// for the restart: a deletion by path at start-up would follow whatever link stands there by then.
TEST(UserProfiles, BelowAProfileFolderLinksAreRefusedAndNothingWaitsForTheRestart) {
  ProfilesFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  const std::wstring twain = L"C:\\Users\\alice\\AppData\\Local\\Kestrovan\\TWAIN";
  f.machine.files.SetInUse(twain + L"\\KF110.ds");
  f.machine.files.AddFile(L"C:\\Windows\\Kestrovan\\Tapwise 4\\keep.ini");
  f.machine.files.DeleteOneFile(L"C:\\Users\\alice\\AppData\\Roaming" + std::wstring(kRoamingFile));
  f.machine.files.RemoveEmptyFolder(L"C:\\Users\\alice\\AppData\\Roaming\\Kestrovan\\Tapwise 4");
  f.machine.files.RemoveEmptyFolder(L"C:\\Users\\alice\\AppData\\Roaming\\Kestrovan");
  f.machine.files.AddFolderLink(L"C:\\Users\\alice\\AppData\\Roaming\\Kestrovan", L"C:\\Windows\\Kestrovan");
  f.RunToEnd();
  EXPECT_TRUE(f.Exists(twain + L"\\KF110.ds"));
  EXPECT_TRUE(f.machine.files.deleteAtRestart.empty());
  EXPECT_TRUE(f.HasLine(L"Deleting " + twain + L"\\KF110.ds failed!"));
  EXPECT_TRUE(f.Exists(L"C:\\Windows\\Kestrovan\\Tapwise 4\\keep.ini"));
}

TEST(UserProfiles, AProfileInTheMachinesFoldersOrInsideAnotherIsSkippedWithItsReason) {
  ProfilesFixture f;
  f.AddProfile(kAlice, L"C:\\Windows\\Temp\\alice", L"KIM-PC\\alice");
  f.AddProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  f.AddProfile(L"S-1-5-21-1-2-3-1009", L"C:\\Users\\bob\\nested", L"KIM-PC\\eve");
  f.AddProfile(L"S-1-5-21-1-2-3-1010", L"%TEMP%\\x", L"KIM-PC\\tmp");
  f.RunToEnd();
  EXPECT_TRUE(
      f.HasLine(L"Skipped the profile of KIM-PC\\alice (C:\\Windows\\Temp\\alice): it is a folder of "
                L"Windows or of programs, not a user's."));
  EXPECT_TRUE(
      f.HasLine(L"Skipped the profile of KIM-PC\\eve (C:\\Users\\bob\\nested): it overlaps the profile of "
                L"KIM-PC\\bob."));
  EXPECT_TRUE(f.HasLine(L"Skipped the profile of KIM-PC\\tmp (%TEMP%\\x): its folder cannot be read as a plain path."));
  EXPECT_TRUE(f.Exists(L"C:\\Windows\\Temp\\alice\\AppData\\Local" + std::wstring(kTwainFile)));
}

}  // namespace kdc::test

namespace kdc::test {
namespace {

constexpr wchar_t kListed[] = L"SOFTWARE\\Kestrovan\\Tapwise 4.0";
constexpr wchar_t kBrandLine[] = L"SOFTWARE\\Corvane\\Flicker 2";
constexpr wchar_t kVirtualKey[] = L"VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Kestrovan\\CommonFiles";

// A profile whose user is not signed in: its hive files on the disk, with the maker's keys in them.
struct HiveFiles {
  sim::SimRegNode* user;
  sim::SimRegNode* classes;
};
HiveFiles AddSignedOutProfile(ProfilesFixture& f, const std::wstring& sid, const std::wstring& folder,
                              const std::wstring& account) {
  f.AddProfile(sid, folder, account, /*loaded=*/false);
  const std::wstring user = folder + L"\\NTUSER.DAT";
  const std::wstring classes = folder + L"\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat";
  f.machine.files.AddFile(user);
  f.machine.files.AddFile(classes);
  HiveFiles hives{&f.machine.registry.AddHiveFile(user), &f.machine.registry.AddHiveFile(classes)};
  for (const wchar_t* key : {kListed, kBrandLine}) {
    sim::SimRegNode* node = hives.user;
    for (std::size_t start = 0, end; start <= std::wcslen(key); start = end + 1) {
      end = std::min(std::wstring(key).find(L'\\', start), std::wcslen(key));
      node = &f.machine.registry.AddChild(*node, std::wstring(key).substr(start, end - start));
    }
  }
  sim::SimRegNode* node = hives.classes;
  for (const wchar_t* name : {L"VirtualStore", L"MACHINE", L"SOFTWARE", L"WOW6432Node", L"Kestrovan", L"CommonFiles"})
    node = &f.machine.registry.AddChild(*node, name);
  return hives;
}

bool HasPath(sim::SimRegNode* node, const std::wstring& path) {
  std::size_t start = 0;
  for (std::size_t end; node && start <= path.size(); start = end + 1) {
    end = std::min(path.find(L'\\', start), path.size());
    node = node->Child(path.substr(start, end - start));
  }
  return node != nullptr;
}

}  // namespace

TEST(UserProfileHives, ASignedOutUsersHivesAreLoadedCleanedAndUnloadedAndASignedInOnesCleanedInPlace) {
  ProfilesFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  f.machine.registry.AddKey(RegRoot::Users, std::wstring(kAlice) + L"\\" + kListed);
  f.machine.registry.AddKey(RegRoot::Users, std::wstring(kAlice) + L"_Classes\\" + kVirtualKey);
  const HiveFiles bob = AddSignedOutProfile(f, kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  f.RunToEnd();

  EXPECT_FALSE(f.machine.registry.Exists(RegRoot::Users, std::wstring(kAlice) + L"\\" + kListed));
  EXPECT_FALSE(f.machine.registry.Exists(RegRoot::Users, std::wstring(kAlice) + L"_Classes\\" + kVirtualKey));
  for (const wchar_t* key : {kListed, kBrandLine}) EXPECT_FALSE(HasPath(bob.user, key)) << key;
  EXPECT_TRUE(HasPath(bob.user, L"SOFTWARE\\Kestrovan"));  // the maker's key itself stays, as everywhere
  EXPECT_FALSE(HasPath(bob.classes, kVirtualKey));
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
  EXPECT_TRUE(f.machine.registry.openNodes.empty());
  EXPECT_TRUE(
      f.HasLine(L"Cleaning the registry of KIM-PC\\bob (HKEY_USERS\\KestrovanCleaner_" + std::wstring(kBob) + L")..."));
  EXPECT_TRUE(
      f.HasLine(L"Deleting registry key: HKEY_USERS\\KestrovanCleaner_" + std::wstring(kBob) + L"\\" + kListed));
  EXPECT_TRUE(f.run.LeftBehind.empty());
  EXPECT_EQ(f.run.ErrorCount, 0);
}

// A user who is not signed in says where their AppData is in their hive file: it is read from there,
// under the same rules as a signed-in user's, and the hive is unloaded again before it is cleaned.
TEST(UserProfileHives, ASignedOutUsersRedirectedAppDataIsReadFromTheirHiveFile) {
  struct Case {
    const wchar_t* value;
    const wchar_t* folder;
    bool cleaned;
  } cases[] = {
      {L"%USERPROFILE%\\Elsewhere", L"C:\\Users\\bob\\Elsewhere", true},
      {L"%SystemRoot%", L"C:\\Windows", false},
  };
  for (const auto& c : cases) {
    ProfilesFixture f;
    const HiveFiles bob = AddSignedOutProfile(f, kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
    sim::SimRegNode* node = bob.user;
    for (const wchar_t* name :
         {L"Software", L"Microsoft", L"Windows", L"CurrentVersion", L"Explorer", L"User Shell Folders"})
      node = &f.machine.registry.AddChild(*node, name);
    node->SetString(L"Local AppData", c.value, RegValueType::ExpandString);
    f.machine.files.AddFile(std::wstring(c.folder) + kTwainFile);
    f.RunToEnd();
    EXPECT_NE(f.Exists(std::wstring(c.folder) + kTwainFile), c.cleaned) << c.value;
    EXPECT_EQ(f.HasLine(std::wstring(L"Not cleaning ") + c.value +
                        L" (Local AppData of KIM-PC\\bob): it is neither in the profile nor a share on another "
                        L"computer."),
              !c.cleaned)
        << c.value;
    EXPECT_FALSE(HasPath(bob.user, kListed)) << c.value;  // loaded again for its cleaning
    EXPECT_TRUE(f.machine.registry.loadedHives.empty()) << c.value;
  }
}

// A hive that cannot be loaded, or is no plain file of the profile, is left with a line; the run goes
// on with the others, and every hive it loaded is unloaded, also after a failed cleaning.
TEST(UserProfileHives, AHiveThatCannotOrMustNotBeLoadedIsLeftAndEveryLoadedOneUnloaded) {
  ProfilesFixture f;
  const HiveFiles bob = AddSignedOutProfile(f, kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  const HiveFiles carol = AddSignedOutProfile(f, L"S-1-5-21-1-2-3-1003", L"C:\\Users\\carol", L"KIM-PC\\carol");
  const HiveFiles dave = AddSignedOutProfile(f, L"S-1-5-21-1-2-3-1004", L"C:\\Users\\dave", L"KIM-PC\\dave");
  f.machine.registry.failingHiveFiles[L"C:\\Users\\carol\\NTUSER.DAT"] = kErrorSharingViolation;
  // dave's hive file is a symbolic link he made to another file.
  f.machine.files.DeleteOneFile(L"C:\\Users\\dave\\NTUSER.DAT");
  f.machine.files.AddFile(L"C:\\Users\\dave\\NTUSER.DAT", {}, kFileAttributeArchive | kFileAttributeReparsePoint);
  // bob's cleaning fails part way.
  bob.user->Child(L"SOFTWARE")->Child(L"Kestrovan")->Child(L"Tapwise 4.0")->deleteDenied = true;
  f.RunToEnd();

  EXPECT_TRUE(HasPath(bob.user, kListed));
  EXPECT_FALSE(HasPath(bob.user, kBrandLine));
  EXPECT_TRUE(HasPath(carol.user, kListed));
  EXPECT_FALSE(HasPath(carol.classes, kVirtualKey));  // carol's other hive loads
  EXPECT_TRUE(HasPath(dave.user, kListed));
  EXPECT_TRUE(
      f.HasLine(L"The registry of KIM-PC\\carol (C:\\Users\\carol\\NTUSER.DAT) could not be loaded (error 32); "
                L"it is not cleaned."));
  EXPECT_TRUE(f.HasLine(L"The registry of KIM-PC\\dave (C:\\Users\\dave\\NTUSER.DAT) could not be loaded (error " +
                        ErrorCodeText(kErrorReachedThroughLink) + L"); it is not cleaned."));
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
}

// The keys a run deleted from a signed-out user's hive go back into that hive file: loaded for the
// restore as the run loaded it and unloaded after, or where Windows loaded it when the user signed
// in. A preview looks in the same hive and changes nothing.
TEST(UserProfileHives, ARestorePutsASignedOutUsersKeysBackIntoTheirHive) {
  for (const bool signedInSince : {false, true}) {
    SCOPED_TRACE(signedInSince ? "signed in since the run" : "still signed out");
    ProfilesFixture f;
    f.run.BackupAsked = BackupChoice::Make;
    f.machine.files.AddFolder(L"C:\\ProgramData");
    const HiveFiles bob = AddSignedOutProfile(f, kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
    sim::SimRegNode* listed = bob.user->Child(L"SOFTWARE")->Child(L"Kestrovan")->Child(L"Tapwise 4.0");
    listed->SetString(L"Scans", L"D:\\Scans");
    f.machine.registry.AddChild(*listed, L"Settings");  // made again below a key that is made again
    f.RunToEnd();
    ASSERT_EQ(f.run.Backup.result, BackupResult::Made) << Narrow(f.run.Backup.reason);
    ASSERT_FALSE(HasPath(bob.user, kListed));
    ASSERT_FALSE(HasPath(bob.classes, kVirtualKey));
    if (signedInSince) {
      ASSERT_EQ(f.machine.registry.LoadHive(kBob, L"C:\\Users\\bob\\NTUSER.DAT"), kErrorSuccess);
      ASSERT_EQ(f.machine.registry.LoadHive(std::wstring(kBob) + L"_Classes",
                                            L"C:\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat"),
                kErrorSuccess);
    }

    for (const bool preview : {true, false}) {
      RunState restore;
      restore.Preview = preview;
      StatusChannel channel;
      CleanupContext c{f.os, restore, channel};
      std::wstring text;
      RestoreWithoutWindow(c, f.run.Backup.folder, [&](const std::wstring& more) { text += more; });
      EXPECT_EQ(RunExitCode(restore), kExitCompleted) << Narrow(text);
      EXPECT_EQ(restore.ErrorCount, 0) << Narrow(text);
      for (const std::wstring& key :
           {std::wstring(kListed), std::wstring(kListed) + L"\\Settings", std::wstring(kBrandLine)})
        EXPECT_NE(HasPath(bob.user, key), preview) << Narrow(key);
      EXPECT_NE(HasPath(bob.classes, kVirtualKey), preview);
    }
    const sim::SimRegNode* tapwise = bob.user->Child(L"SOFTWARE")->Child(L"Kestrovan")->Child(L"Tapwise 4.0");
    ASSERT_TRUE(tapwise);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> scans;
    ASSERT_TRUE(tapwise->values.count(L"SCANS"));
    sim::SimRegNode::RawOf(tapwise->values.at(L"SCANS"), type, scans);
    std::vector<std::uint8_t> expected;  // REG_SZ "D:\Scans" as UTF-16LE with its closing NUL
    for (const wchar_t c : std::wstring(L"D:\\Scans") + L'\0')
      expected.insert(expected.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
    EXPECT_EQ(scans, expected);
    EXPECT_EQ(f.machine.registry.loadedHives.size(), signedInSince ? 2u : 0u);  // Windows' own loads stay
    EXPECT_TRUE(f.machine.registry.openNodes.empty());
  }
}

// Deployment tools run the cleaner as SYSTEM: its own AppData is the system profile's, and every
// user's profile is cleaned as well, none twice.
TEST(UserProfiles, ARunAsSystemCleansEveryUsersProfile) {
  ProfilesFixture f;
  f.machine.processes.accountSid = L"S-1-5-18";
  f.machine.processes.userName = L"NT AUTHORITY\\SYSTEM";
  const std::wstring system = L"C:\\Windows\\system32\\config\\systemprofile\\AppData";
  f.machine.folders.shell[ShellFolder::LocalAppData] = system + L"\\Local";
  f.machine.folders.shell[ShellFolder::RoamingAppData] = system + L"\\Roaming";
  f.AddData(system + L"\\Local", system + L"\\Roaming");
  f.machine.registry.AddKey(RegRoot::LocalMachine, std::wstring(kProfileList) + L"S-1-5-18")
      .SetString(L"ProfileImagePath", L"%systemroot%\\system32\\config\\systemprofile", RegValueType::ExpandString);
  f.AddProfile(kKim, L"C:\\Users\\kim", L"KIM-PC\\kim", /*loaded=*/false);
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  f.RunToEnd();

  for (const std::wstring& local : {system + L"\\Local", std::wstring(L"C:\\Users\\kim\\AppData\\Local"),
                                    std::wstring(L"C:\\Users\\alice\\AppData\\Local")}) {
    EXPECT_FALSE(f.Exists(local + kTwainFile)) << local;
    EXPECT_EQ(f.CountLines(L"Deleting " + local + kTwainFile + L"..."), 1) << local;
  }
  EXPECT_TRUE(f.HasLine(L"Cleaning the profile of KIM-PC\\kim (C:\\Users\\kim)..."));
  EXPECT_EQ(f.run.ErrorCount, 0);
}

// A preview lists what it would do in every profile; it may load a hive to read it, and leaves
// nothing loaded and nothing changed.
TEST(UserProfileHives, APreviewLooksInEveryProfileAndChangesNothing) {
  ProfilesFixture f;
  f.AddProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  const HiveFiles bob = AddSignedOutProfile(f, kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  const auto files = f.machine.files.AllPaths();
  const auto users = f.machine.registry.AllPaths(RegRoot::Users);
  PreviewPlatform whatIf(f.os);
  Platform os = whatIf.platform();
  f.run.Preview = true;
  CleanupContext ctx{os, f.run, f.channel};
  f.channel.SetWindow(nullptr);
  OnProceed(ctx, &f.dialog, f.dialog, [](std::function<void()> body) { return body(), true; });
  f.dialog.Pump(f.channel);

  EXPECT_EQ(f.machine.files.AllPaths(), files);
  EXPECT_EQ(f.machine.registry.AllPaths(RegRoot::Users), users);
  EXPECT_TRUE(HasPath(bob.user, kListed));
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
  EXPECT_TRUE(f.HasLine(L"Checking the profile of KIM-PC\\alice (C:\\Users\\alice)..."));
  EXPECT_TRUE(f.HasLine(L"Would delete C:\\Users\\alice\\AppData\\Local" + std::wstring(kTwainFile)));
  EXPECT_TRUE(
      f.HasLine(L"Would delete registry key: HKEY_USERS\\KestrovanCleaner_" + std::wstring(kBob) + L"\\" + kListed));
}

}  // namespace kdc::test
