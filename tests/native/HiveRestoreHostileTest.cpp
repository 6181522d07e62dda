// A restore that puts keys back into users' hives, run by an administrator after an ordinary user
// had their way with their own profile, hive and sign-ins: the keys go into the hive they came from
// or nowhere, no other file is loaded as that hive, and no hive the restore loads stays loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "BackupItems.h"
#include "ProfileFixtures.h"
#include "RunFixture.h"
#include "engine/backup/Manifest.h"
#include "engine/pipeline/WindowlessRun.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kBob[] = L"S-1-12-1-4-5-6-7";
constexpr wchar_t kListed[] = L"SOFTWARE\\Kestrovan\\Tapwise 4.0";
constexpr wchar_t kBrandLine[] = L"SOFTWARE\\Corvane\\Flicker 2";
constexpr wchar_t kVirtualKey[] = L"VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Kestrovan\\CommonFiles";
constexpr wchar_t kShellFolders[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

sim::SimRegNode* Walk(sim::SimRegNode* node, const std::wstring& path) {
  for (std::size_t start = 0, end; node && start <= path.size(); start = end + 1) {
    end = std::min(path.find(L'\\', start), path.size());
    node = node->Child(path.substr(start, end - start));
  }
  return node;
}
bool HasPath(sim::SimRegNode* node, const std::wstring& path) { return Walk(node, path) != nullptr; }

// The text of the Scans value a key was given back, as a user's hive holds it.
std::wstring ScansOf(sim::SimRegNode* key) {
  if (!key || !key->values.count(L"SCANS")) return {};
  std::uint32_t type = 0;
  std::vector<std::uint8_t> raw;
  sim::SimRegNode::RawOf(key->values.at(L"SCANS"), type, raw);
  std::wstring text;
  for (std::size_t at = 0; at + 1 < raw.size(); at += 2) text += static_cast<wchar_t>(raw[at] | raw[at + 1] << 8);
  return text.substr(0, text.find(L'\0'));
}

struct HiveFiles {
  sim::SimRegNode* user;
  sim::SimRegNode* classes;
};

struct HiveRestoreFixture : RunFixture {
  HiveRestoreFixture() {
    run.BackupAsked = BackupChoice::Make;
    machine.files.AddFolder(L"C:\\ProgramData");
  }

  // A profile whose user is not signed in, the maker's keys in both of its hive files.
  HiveFiles AddSignedOutProfile(const std::wstring& sid, const std::wstring& folder, const std::wstring& account) {
    AddProfileEntry(machine, sid, folder, account);
    machine.files.AddFile(folder + L"\\NTUSER.DAT");
    machine.files.AddFile(folder + kClassesHiveBelow);
    HiveFiles hives{&machine.registry.AddHiveFile(folder + L"\\NTUSER.DAT"),
                    &machine.registry.AddHiveFile(folder + kClassesHiveBelow)};
    AddKeyPath(machine.registry, *hives.user, kListed).SetString(L"Scans", folder + L"\\Scans");
    AddKeyPath(machine.registry, *hives.user, kBrandLine);
    AddKeyPath(machine.registry, *hives.classes, kVirtualKey);
    return hives;
  }

  void RunWithBackup() {
    RunToEnd();
    ASSERT_EQ(run.Backup.result, BackupResult::Made) << Narrow(run.Backup.reason);
  }

  // The run's backup listed (as an administrator could) in a manifest with its items in another order.
  void ReorderManifest(const std::function<void(std::vector<BackupItem>&)>& reorder) {
    BackupManifest manifest = KeptIn(machine.files, run.Backup.folder);
    std::erase_if(manifest.items, [](const BackupItem& item) { return item.outcome != BackupItem::Outcome::Done; });
    reorder(manifest.items);
    machine.files.DeleteOneFile(JoinPath(run.Backup.folder, kBackupJournalName));
    machine.files.AddFile(JoinPath(run.Backup.folder, kBackupManifestName), WriteBackupManifest(manifest));
  }

  // Restores from the run's backup; its text.
  std::wstring Restore(RunState& restore) {
    StatusChannel quiet;
    CleanupContext c{os, restore, quiet};
    std::wstring text;
    RestoreWithoutWindow(c, run.Backup.folder, [&](const std::wstring& more) { text += more; });
    return text;
  }

  bool AllBack(sim::SimRegNode* user, sim::SimRegNode* classes) {
    return HasPath(user, kListed) && HasPath(user, kBrandLine) && HasPath(classes, kVirtualKey);
  }
  bool NoneBack(sim::SimRegNode* user, sim::SimRegNode* classes) {
    return !HasPath(user, kListed) && !HasPath(user, kBrandLine) && !HasPath(classes, kVirtualKey);
  }
};

}  // namespace

// Windows cannot load a hive file the restore holds: a user who signs in meanwhile gets a temporary
// profile, whose hive then stands under their SID. The keys still go into the hive file the restore
// holds, not into that temporary one, which Windows throws away at sign-out.
TEST(HiveRestoreHostile, AUserSigningInWhileTheRestoreHoldsTheirHiveDoesNotDrawTheKeysElsewhere) {
  HiveRestoreFixture f;
  const HiveFiles bob = f.AddSignedOutProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  f.RunWithBackup();
  ASSERT_TRUE(f.NoneBack(bob.user, bob.classes));
  // The temporary profile starts as a copy of the Default one, which may hold the maker's keys above.
  const std::wstring temp = L"C:\\Users\\TEMP\\NTUSER.DAT";
  sim::SimRegNode& tempHive = f.machine.registry.AddHiveFile(temp);
  AddKeyPath(f.machine.registry, tempHive, L"SOFTWARE\\Kestrovan");
  AddKeyPath(f.machine.registry, tempHive, L"SOFTWARE\\Corvane");
  // Bob signs in once his first key is back in the hive file the restore holds.
  f.machine.registry.afterCreateChild = [&](const std::wstring& name) {
    if (name == L"Flicker 2") {
      EXPECT_EQ(f.machine.registry.LoadHive(kBob, temp), kErrorSuccess);
    }
  };

  RunState restore;
  const std::wstring text = f.Restore(restore);
  EXPECT_EQ(restore.ErrorCount, 0) << Narrow(text);
  EXPECT_TRUE(HasPath(bob.user, kListed)) << Narrow(text);
  EXPECT_TRUE(HasPath(bob.user, kBrandLine)) << Narrow(text);
  EXPECT_FALSE(HasPath(&tempHive, kListed));
  EXPECT_FALSE(HasPath(&tempHive, kBrandLine));
  EXPECT_EQ(f.machine.registry.loadedHives, std::vector<std::wstring>{kBob});  // Windows' own stays
}

// What a signed-out user can make of their profile after the run: the hive file or a folder on its
// way a link to another user's, or gone; or their profile gone. That hive's keys are not put back;
// the other user's keys all are, into her hive only, and nothing stays loaded.
TEST(HiveRestoreHostile, AHiveFileTamperedWithAfterTheRunIsNotLoadedAndOtherUsersKeysStillGoBack) {
  const std::wstring bobFolder = L"C:\\Users\\bob", aliceFolder = L"C:\\Users\\alice";
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> tamper;
    bool userHiveRefused, classesHiveRefused;
  } cases[] = {
      {"NTUSER.DAT a symbolic link",
       [&](sim::SimMachine& m) {
         m.files.DeleteOneFile(bobFolder + L"\\NTUSER.DAT");
         m.files.AddFile(bobFolder + L"\\NTUSER.DAT", {}, kFileAttributeArchive | kFileAttributeReparsePoint);
       },
       true, false},
      {"the folder of UsrClass.dat a junction to alice's",
       [&](sim::SimMachine& m) {
         m.files.ReplaceWithLink(bobFolder + L"\\AppData\\Local\\Microsoft\\Windows",
                                 aliceFolder + L"\\AppData\\Local\\Microsoft\\Windows");
       },
       false, true},
      {"AppData a junction to alice's",
       [&](sim::SimMachine& m) { m.files.ReplaceWithLink(bobFolder + L"\\AppData", aliceFolder + L"\\AppData"); },
       false, true},
      {"NTUSER.DAT gone", [&](sim::SimMachine& m) { m.files.DeleteOneFile(bobFolder + L"\\NTUSER.DAT"); }, true, false},
      {"the profile gone from the list",
       [&](sim::SimMachine& m) {
         sim::SimRegNode* list = m.registry.Find(RegRoot::LocalMachine, std::wstring(kProfileList) + kBob);
         list->parent->children.erase(std::find_if(list->parent->children.begin(), list->parent->children.end(),
                                                   [&](const auto& child) { return child.get() == list; }));
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HiveRestoreFixture f;
    const HiveFiles bob = f.AddSignedOutProfile(kBob, bobFolder, L"KIM-PC\\bob");
    const HiveFiles alice = f.AddSignedOutProfile(kAlice, aliceFolder, L"KIM-PC\\alice");
    f.RunWithBackup();
    c.tamper(f.machine);

    RunState restore;
    const std::wstring text = f.Restore(restore);
    EXPECT_TRUE(f.AllBack(alice.user, alice.classes)) << Narrow(text);
    EXPECT_EQ(ScansOf(Walk(alice.user, kListed)), aliceFolder + L"\\Scans");
    EXPECT_NE(HasPath(bob.user, kListed), c.userHiveRefused) << Narrow(text);
    EXPECT_NE(HasPath(bob.classes, kVirtualKey), c.classesHiveRefused) << Narrow(text);
    const int refused = (c.userHiveRefused ? 2 : 0) + (c.classesHiveRefused ? 1 : 0);
    EXPECT_EQ(restore.ErrorCount, refused) << Narrow(text);
    EXPECT_NE(text.find(L"Restoring registry key HKEY_USERS\\KestrovanCleaner_" + std::wstring(kBob)),
              std::wstring::npos)
        << Narrow(text);
    EXPECT_TRUE(f.machine.registry.loadedHives.empty());
    EXPECT_TRUE(f.machine.registry.openNodes.empty());
  }
}

// A user can open keys of their own hive while the restore holds it loaded, which keeps it from being
// unloaded: that is said and counted, and the next user's hive is loaded and restored all the same.
TEST(HiveRestoreHostile, AUserKeepingTheirLoadedHiveOpenFailsNoOtherUsersKeys) {
  HiveRestoreFixture f;
  const HiveFiles bob = f.AddSignedOutProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  const HiveFiles alice = f.AddSignedOutProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  f.RunWithBackup();
  const std::wstring bobsHive = L"KestrovanCleaner_" + std::wstring(kBob);
  std::unique_ptr<IRegKey> held;
  f.machine.registry.afterCreateChild = [&](const std::wstring&) {
    if (!held && f.machine.registry.Find(RegRoot::Users, bobsHive)) {
      EXPECT_EQ(f.machine.registry.OpenKey(RegRoot::Users, bobsHive + L"\\SOFTWARE", kKeyRead, held), kErrorSuccess);
    }
  };

  RunState restore;
  const std::wstring text = f.Restore(restore);
  EXPECT_TRUE(f.AllBack(alice.user, alice.classes)) << Narrow(text);
  EXPECT_TRUE(HasPath(bob.user, kListed) && HasPath(bob.user, kBrandLine)) << Narrow(text);
  EXPECT_EQ(restore.ErrorCount, 1) << Narrow(text);
  EXPECT_NE(text.find(L"The registry of KIM-PC\\bob could not be unloaded from HKEY_USERS\\" + bobsHive),
            std::wstring::npos)
      << Narrow(text);
  EXPECT_EQ(f.machine.registry.loadedHives, std::vector<std::wstring>{bobsHive});  // until bob lets go
}

// Where a user's AppData is comes from their hive, which they may change after the run: their own
// files the run kept are then in no place the restore would put anything, and are not put back. That
// must not cost the other users their keys, nor the machine its files.
TEST(HiveRestoreHostile, AUserMovingTheirAppDataAfterTheRunVetoesNoOneElsesRestore) {
  HiveRestoreFixture f;
  const std::wstring local = L"C:\\Users\\bob\\AppData\\Local", twain = local + L"\\Kestrovan\\TWAIN\\KF110.ds";
  f.machine.registry.AddKey(RegRoot::LocalMachine, kProfileList + std::wstring(kBob))
      .SetString(L"ProfileImagePath", L"C:\\Users\\bob", RegValueType::ExpandString);
  f.machine.processes.accountNames[kBob] = L"KIM-PC\\bob";
  f.machine.registry.AddKey(RegRoot::Users, std::wstring(kBob) + L"\\Software");  // signed in
  f.machine.files.AddFile(twain, "bob's");
  const HiveFiles alice = f.AddSignedOutProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  f.RunWithBackup();
  ASSERT_FALSE(f.machine.files.Exists(twain));
  f.machine.registry.AddKey(RegRoot::Users, std::wstring(kBob) + kShellFolders)
      .SetString(L"Local AppData", L"%USERPROFILE%\\Moved", RegValueType::ExpandString);

  RunState restore;
  const std::wstring text = f.Restore(restore);
  EXPECT_TRUE(f.AllBack(alice.user, alice.classes)) << Narrow(text);
  EXPECT_FALSE(f.machine.files.Exists(twain));
  EXPECT_GE(restore.ErrorCount, 1) << Narrow(text);
  EXPECT_NE(text.find(L"Not restoring " + twain + L": "), std::wstring::npos) << Narrow(text);
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
}

// A user's AppData redirected to another computer's share, as folder redirection does it: the run
// cleans it, so the restore puts its files back there, and the rest of the backup with them. When the
// user points their hive elsewhere after the run, only their files there stay in the backup, each with
// its line; the machine's and other users' still come back.
TEST(HiveRestoreHostile, AUsersAppDataOnAShareComesBackOrFailsAlone) {
  for (const bool movedAfter : {false, true}) {
    SCOPED_TRACE(movedAfter ? "moved after the run" : "where it was");
    HiveRestoreFixture f;
    const std::wstring local = L"\\\\fileserver\\users$\\bob\\Local";
    const std::wstring twain = local + L"\\Kestrovan\\TWAIN\\KF110.ds";
    f.machine.registry.AddKey(RegRoot::LocalMachine, kProfileList + std::wstring(kBob))
        .SetString(L"ProfileImagePath", L"C:\\Users\\bob", RegValueType::ExpandString);
    f.machine.processes.accountNames[kBob] = L"KIM-PC\\bob";
    f.machine.registry.AddKey(RegRoot::Users, std::wstring(kBob) + kShellFolders)
        .SetString(L"Local AppData", local, RegValueType::ExpandString);
    f.machine.files.AddFile(twain, "bob's");
    f.machine.files.AddFolder(L"C:\\Users\\bob");
    const HiveFiles alice = f.AddSignedOutProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
    f.RunWithBackup();
    ASSERT_FALSE(f.machine.files.Exists(twain)) << Narrow(f.channel.StatusText());
    if (movedAfter) {
      f.machine.registry.AddKey(RegRoot::Users, std::wstring(kBob) + kShellFolders)
          .SetString(L"Local AppData", L"\\\\fileserver\\other$\\bob", RegValueType::ExpandString);
    }

    RunState restore;
    const std::wstring text = f.Restore(restore);
    EXPECT_EQ(text.find(L"Nothing was changed"), std::wstring::npos) << Narrow(text);
    EXPECT_TRUE(f.AllBack(alice.user, alice.classes)) << Narrow(text);
    EXPECT_EQ(f.machine.files.Exists(twain), !movedAfter) << Narrow(text);
    EXPECT_EQ(restore.ErrorCount > 0, movedAfter) << Narrow(text);
    if (movedAfter) {
      EXPECT_NE(text.find(L"Not restoring " + twain + L": its user's folders are elsewhere now"), std::wstring::npos);
    }
  }
}

// A key on the way in the user's own hive made a registry link since the run, while signed in, to a
// key of the machine: the restore, signed in or out, makes nothing through it.
TEST(HiveRestoreHostile, ARegistryLinkTheUserMadeInTheirHiveIsNotFollowed) {
  for (const bool signedIn : {false, true}) {
    SCOPED_TRACE(signedIn ? "signed in" : "signed out");
    HiveRestoreFixture f;
    const HiveFiles bob = f.AddSignedOutProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
    f.RunWithBackup();
    sim::SimRegNode& machineKey = f.machine.registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Corvane");
    ASSERT_EQ(f.machine.registry.LoadHive(kBob, L"C:\\Users\\bob\\NTUSER.DAT"), kErrorSuccess);
    f.machine.registry.MakeLink(RegRoot::Users, std::wstring(kBob) + L"\\SOFTWARE\\Corvane", machineKey);
    if (signedIn) {
      ASSERT_EQ(f.machine.registry.LoadHive(std::wstring(kBob) + L"_Classes",
                                            L"C:\\Users\\bob" + std::wstring(kClassesHiveBelow)),
                kErrorSuccess);
    } else {
      ASSERT_EQ(f.machine.registry.UnloadHive(kBob), kErrorSuccess);
    }

    RunState restore;
    const std::wstring text = f.Restore(restore);
    EXPECT_TRUE(machineKey.children.empty()) << Narrow(text);
    EXPECT_TRUE(HasPath(bob.user, kListed)) << Narrow(text);
    EXPECT_EQ(restore.ErrorCount, 1) << Narrow(text);
    EXPECT_NE(text.find(L"\\SOFTWARE\\Corvane is a registry link."), std::wstring::npos) << Narrow(text);
    EXPECT_EQ(f.machine.registry.loadedHives.size(), signedIn ? 2u : 0u);
  }
}

// Keys of two users' hives and of the machine's own hives (.DEFAULT, SYSTEM's) in any order: each
// goes back into the hive it came from, a person's loaded from their profile, the machine's where
// they stand, and no hive the restore loaded stays loaded.
TEST(HiveRestoreHostile, KeysOfSeveralHivesInAnyOrderEachGoBackIntoTheirOwn) {
  HiveRestoreFixture f;
  const HiveFiles bob = f.AddSignedOutProfile(kBob, L"C:\\Users\\bob", L"KIM-PC\\bob");
  const HiveFiles alice = f.AddSignedOutProfile(kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
  // SYSTEM's profile has a hive file too; it is never a person's to load.
  f.machine.registry.AddKey(RegRoot::LocalMachine, std::wstring(kProfileList) + L"S-1-5-18")
      .SetString(L"ProfileImagePath", L"%systemroot%\\system32\\config\\systemprofile", RegValueType::ExpandString);
  for (const wchar_t* hive : {L".DEFAULT", L"S-1-5-18"})
    f.machine.registry.AddKey(RegRoot::Users, hive + std::wstring(L"\\") + kListed);
  f.RunWithBackup();
  for (const wchar_t* hive : {L".DEFAULT", L"S-1-5-18"})
    ASSERT_FALSE(f.machine.registry.Exists(RegRoot::Users, hive + std::wstring(L"\\") + kListed));
  // Round robin over the hives, each hive's own keys in their order (a key before its subkeys).
  f.ReorderManifest([](std::vector<BackupItem>& items) {
    std::map<std::wstring, std::vector<BackupItem>> byHive;
    for (const BackupItem& item : items) {
      const std::wstring below = item.place.substr(item.place.find(L'\\') + 1);
      byHive[below.substr(0, below.find(L'\\'))].push_back(item);
    }
    items.clear();
    for (std::size_t at = 0, added = 1; added; ++at) {
      added = 0;
      for (auto& [hive, own] : byHive)
        if (at < own.size()) items.push_back(own[at]), ++added;
    }
  });

  RunState restore;
  const std::wstring text = f.Restore(restore);
  EXPECT_EQ(restore.ErrorCount, 0) << Narrow(text);
  EXPECT_TRUE(f.AllBack(bob.user, bob.classes)) << Narrow(text);
  EXPECT_TRUE(f.AllBack(alice.user, alice.classes)) << Narrow(text);
  EXPECT_EQ(ScansOf(Walk(bob.user, kListed)), L"C:\\Users\\bob\\Scans");
  EXPECT_EQ(ScansOf(Walk(alice.user, kListed)), L"C:\\Users\\alice\\Scans");
  for (const wchar_t* hive : {L".DEFAULT", L"S-1-5-18"})
    EXPECT_TRUE(f.machine.registry.Exists(RegRoot::Users, hive + std::wstring(L"\\") + kListed)) << Narrow(hive);
  EXPECT_TRUE(f.machine.registry.loadedHives.empty());
  EXPECT_TRUE(f.machine.registry.openNodes.empty());
}

}  // namespace kdc::test
