#include <gtest/gtest.h>

#include <map>

#include "BackupItems.h"
#include "RunFixture.h"
#include "engine/backup/Manifest.h"
#include "engine/restore/Restore.h"
#include "engine/targets/Places.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

constexpr wchar_t kBackup[] = L"C:\\ProgramData\\QVRFileCleaner\\Backups\\20261216-001717";
constexpr wchar_t kModel[] = L"C:\\Program Files\\Kestrovan\\KF110";
constexpr wchar_t kRoaming[] = L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4";
constexpr wchar_t kUsersSid[] = L"S-1-5-32-545";
constexpr wchar_t kFileSddl[] = L"O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
constexpr std::uint32_t kRegSz = 1, kRegBinary = 3, kRegDword = 4;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// What a file or folder is, as far as a restore must give it back.
struct EntryState {
  std::vector<std::uint8_t> content;
  std::wstring security;
  EntryInfo info;
  bool operator==(const EntryState& other) const {
    return content == other.content && security == other.security && info.attributes == other.info.attributes &&
           info.created == other.info.created && info.written == other.info.written && info.size == other.info.size;
  }
};

// The maker's files, folders, keys and a driver package on a simulated PC, and a backup of them made
// as a run makes one: each file moved (or, across volumes, copied) into the backup through its own
// handle, each folder and key recorded before it goes, the package's store folder copied.
struct RestoreFixture : RunFixture {
  explicit RestoreFixture(std::wstring backup = kBackup) : backup(std::move(backup)) {
    fs.AddFolder(JoinPath(this->backup, L"files"));
    fs.AddFile(JoinPath(kModel, L"Drivers\\KF110.inf"), "[Version]\r\n");
    fs.AddFile(JoinPath(kModel, L"KF110Tw.bin"), std::vector<std::uint8_t>{0, 1, 2, 0xFF});
    fs.AddFile(JoinPath(kModel, L"ColorMatch.xml"), "<match/>");
    fs.SetAttributes(JoinPath(kModel, L"ColorMatch.xml"), kFileAttributeReadOnly | kFileAttributeArchive);
    fs.SetSecurityText(JoinPath(kModel, L"KF110Tw.bin"), kFileSddl);
    fs.AddFile(JoinPath(kRoaming, L"settings.ini"), "[buttons]\r\nscan=1\r\n");
    auto& key = reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110");
    key.SetRaw(L"Path", kRegSz, {'C', 0, ':', 0, 0, 0});
    key.SetRaw(L"", kRegBinary, {9, 8, 7});
    reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Options")
        .SetRaw(L"Dpi", kRegDword, {0x2C, 1, 0, 0});
    machine.driverStore.AddRaw(L"oem3.inf", L"kvscan.inf", Bytes("[Version]\r\nProvider=Kestrovan\r\n"));
    const auto* package = machine.driverStore.Find(L"oem3.inf");
    storeFolder = machine.driverStore.StoreFolder(*package);
    fs.AddFile(JoinPath(storeFolder, L"kvscan.sys"), std::vector<std::uint8_t>{0x4D, 0x5A, 0});
    // Every entry has times of its own, as on a real disk (the new ones a restore makes have others).
    std::uint64_t time = 130000000000000000ull;
    for (const auto& path : fs.AllPaths()) fs.SetTimes(path, time, time + 1, time + 2), time += 1000;
    before = Snapshot();
  }

  // In the order a run removes them: content before its folder, subkeys before their key.
  void MakeBackup() {
    for (const wchar_t* name : {L"Drivers\\KF110.inf"}) KeepFile(JoinPath(kModel, name));
    KeepFolder(JoinPath(kModel, L"Drivers"));
    for (const wchar_t* name : {L"KF110Tw.bin", L"ColorMatch.xml"}) KeepFile(JoinPath(kModel, name));
    KeepFolder(kModel);
    KeepFile(JoinPath(kRoaming, L"settings.ini"));
    KeepFolder(kRoaming);
    KeepKey(L"SOFTWARE\\Kestrovan\\KF110\\Options");
    KeepKey(L"SOFTWARE\\Kestrovan\\KF110");
    KeepDriverPackage(L"oem3.inf");
    manifest.items.push_back(
        Item(BackupItemKind::Product, L"{6C1B0F4E-0000-4000-8000-000000000001}", {}, L"Tapwise 4.0"));
    manifest.items.back().restorable = false;
    WriteManifest();
  }
  void WriteManifest() {
    fs.DeleteOneFile(JoinPath(backup, kBackupManifestName));
    fs.AddFile(JoinPath(backup, kBackupManifestName), WriteBackupManifest(manifest));
  }

  void KeepFile(const std::wstring& path) {
    std::unique_ptr<IOpenEntry> entry, files;
    ASSERT_EQ(fs.OpenEntry(path, EntryKind::File, EntryAccess::Change, entry), kErrorSuccess);
    BackupItem item = Item(BackupItemKind::File, path);
    Record(*entry, item);
    item.stored = L"files\\" + std::to_wstring(++stored);
    ASSERT_EQ(fs.OpenEntry(JoinPath(backup, L"files"), EntryKind::Folder, EntryAccess::Query, files), kErrorSuccess);
    const Win32Error moved = entry->MoveInto(*files, std::to_wstring(stored));
    if (moved == kErrorNotSameDevice) {
      ASSERT_EQ(entry->CopyInto(*files, std::to_wstring(stored)), kErrorSuccess);
      entry.reset();
      fs.SetAttributes(path, kFileAttributeNormal);  // recorded already
      ASSERT_TRUE(fs.DeleteOneFile(path));
    } else {
      ASSERT_EQ(moved, kErrorSuccess);
    }
    manifest.items.push_back(item);
  }
  void KeepFolder(const std::wstring& path) {
    std::unique_ptr<IOpenEntry> entry;
    ASSERT_EQ(fs.OpenEntry(path, EntryKind::Folder, EntryAccess::Query, entry), kErrorSuccess);
    BackupItem item = Item(BackupItemKind::Folder, path);
    Record(*entry, item);
    entry.reset();
    ASSERT_TRUE(fs.RemoveEmptyFolder(path));
    manifest.items.push_back(item);
  }
  static void Record(IOpenEntry& entry, BackupItem& item) {
    EntryInfo info;
    ASSERT_TRUE(entry.Info(info));
    ASSERT_TRUE(entry.SecurityText(item.security));
    item.attributes = info.attributes;
    item.created = info.created;
    item.accessed = info.accessed;
    item.written = info.written;
    item.size = info.size;
  }
  void KeepKey(const std::wstring& path) {
    std::unique_ptr<IRegKey> key;
    ASSERT_EQ(reg.OpenKey(RegRoot::LocalMachine, path, kKeyRead | kDelete, key), kErrorSuccess);
    BackupItem item = Item(BackupItemKind::RegistryKey, L"HKEY_LOCAL_MACHINE\\" + path);
    BackedUpValue value;
    for (std::uint32_t i = 0; key->EnumValue(i, value.name, value.type, value.data) == kErrorSuccess; ++i)
      item.values.push_back(value);
    ASSERT_EQ(key->Delete(), kErrorSuccess);
    manifest.items.push_back(item);
  }
  void KeepDriverPackage(const std::wstring& published) {
    std::vector<FindEntry> entries;
    ASSERT_TRUE(fs.FindEntries(storeFolder + L"\\*", entries));
    for (const auto& entry : entries)
      if (!(entry.attributes & kFileAttributeDirectory))
        fs.AddFile(JoinPath(backup, L"drivers\\1\\" + entry.name), fs.ContentOf(JoinPath(storeFolder, entry.name)));
    manifest.items.push_back(Item(BackupItemKind::DriverPackage, machine.driverStore.InfFolder() + L"\\" + published,
                                  L"drivers\\1\\kvscan.inf", L"kvscan.inf"));
    ASSERT_EQ(machine.driverStore.SetupUninstallOEMInfW(published), kErrorSuccess);
  }

  // Every file and folder below the maker's places and the backup's, and the maker's keys with their values.
  std::map<std::wstring, EntryState> Snapshot() {
    std::map<std::wstring, EntryState> state;
    for (const auto& path : fs.AllPaths()) {
      std::unique_ptr<IOpenEntry> entry;
      EntryState entryState;
      if (fs.OpenEntry(path, EntryKind::Folder, EntryAccess::Query, entry) == kErrorSuccess)
        entry->Info(entryState.info);
      entryState.content = fs.ContentOf(path);
      entryState.security = fs.SecurityTextOf(path);
      state[ToUpperAscii(path)] = entryState;
    }
    return state;
  }
  std::map<std::wstring, std::vector<std::uint8_t>> Keys() {
    std::map<std::wstring, std::vector<std::uint8_t>> keys;
    for (const auto& path : reg.AllPaths(RegRoot::LocalMachine)) {
      std::unique_ptr<IRegKey> key;
      auto& values = keys[path];
      if (reg.OpenKey(RegRoot::LocalMachine, path, kKeyRead, key)) continue;
      BackedUpValue value;
      for (std::uint32_t i = 0; key->EnumValue(i, value.name, value.type, value.data) == kErrorSuccess; ++i) {
        values.insert(values.end(), value.name.begin(), value.name.end());
        values.push_back(static_cast<std::uint8_t>(value.type));
        values.insert(values.end(), value.data.begin(), value.data.end());
      }
    }
    return keys;
  }

  std::vector<std::wstring> Restore(bool preview = false) {
    run.Preview = preview;
    CleanupContext c = ctx();
    RunRestore(c, backup);
    dialog.Pump(channel);
    return Lines();
  }

  std::wstring backup;
  sim::SimFileSystem& fs = machine.files;
  sim::SimRegistry& reg = machine.registry;
  std::wstring storeFolder;
  std::map<std::wstring, EntryState> before;
  BackupManifest manifest;
  int stored = 0;
};

std::wstring Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const auto& line : lines) text += line + L"\n";
  return text;
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
}

// The paths whose entries differ, for a readable failure.
std::vector<std::wstring> Differences(const std::map<std::wstring, EntryState>& a,
                                      const std::map<std::wstring, EntryState>& b) {
  std::vector<std::wstring> paths;
  for (const auto& [path, state] : a)
    if (!b.count(path) || !(b.at(path) == state)) paths.push_back(path);
  for (const auto& [path, state] : b)
    if (!a.count(path)) paths.push_back(path);
  return paths;
}

std::map<std::wstring, EntryState> Without(std::map<std::wstring, EntryState> state, const std::wstring& below) {
  std::erase_if(state, [&](const auto& entry) { return IsAtOrBelow(entry.first, ToUpperAscii(below)); });
  return state;
}

}  // namespace

// Files, folders, keys and a driver package come back as they were, descriptors and times too; a
// backup on another volume than the places is copied back instead of moved.
TEST(Restore, PutsBackWhatTheRunRemovedAsItWas) {
  for (const wchar_t* backup : {kBackup, L"D:\\Backups\\20261216-001717"}) {
    SCOPED_TRACE(std::string(backup, backup + wcslen(backup)));
    RestoreFixture f(backup);
    const auto keysBefore = f.Keys();
    f.MakeBackup();
    ASSERT_FALSE(f.fs.Exists(kModel));
    ASSERT_FALSE(f.reg.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110"));
    // Another program has the model folder's parent open without sharing deletion: it cannot be held.
    f.fs.SetInUse(L"C:\\Program Files\\Kestrovan");
    const auto lines = f.Restore();
    EXPECT_EQ(RunExitCode(f.run), kExitCompleted) << Narrow(Joined(lines));
    // The driver store and the INF folder are compared by package below.
    const std::wstring inf = f.machine.driverStore.InfFolder();
    EXPECT_EQ(Differences(Without(Without(Without(f.Snapshot(), f.backup), f.storeFolder), inf),
                          Without(Without(Without(f.before, f.backup), f.storeFolder), inf)),
              std::vector<std::wstring>());
    EXPECT_EQ(f.Keys(), keysBefore);
    // The package is published again from the kept store folder, its files as they were.
    const auto names = f.machine.driverStore.PublishedNames();
    ASSERT_EQ(names.size(), 1u);
    const auto* package = f.machine.driverStore.Find(names[0]);
    ASSERT_TRUE(package);
    for (const wchar_t* file : {L"kvscan.inf", L"kvscan.sys"})
      EXPECT_EQ(f.fs.ContentOf(JoinPath(f.machine.driverStore.StoreFolder(*package), file)),
                f.before[ToUpperAscii(JoinPath(f.storeFolder, file))].content);
    EXPECT_TRUE(HasLine(lines, L"Restored C:\\Program Files\\Kestrovan\\KF110\\KF110Tw.bin"));
    EXPECT_TRUE(HasLine(lines, L"Cannot put back the product Tapwise 4.0"));
    EXPECT_EQ(lines.back(), L"Restore finished: 10 put back, 0 not. 1 cannot be put back.");
  }
}

// A preview checks everything and says what it would do; the machine stays exactly as it was.
// A user's folder is theirs: the restore makes it again with its recorded owner, which Windows
// allows only with SeRestorePrivilege enabled (1307 without). Made by an administrator's account
// other than the user's, it comes back whole, its file inside it; a token without the privilege
// fails that folder and what is below it alone, with its line.
TEST(Restore, AUsersFolderComesBackOwnedByTheUser) {
  const std::wstring kim = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::wstring usersOwn = L"O:" + kim + L"G:" + kim + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kim + L")";
  for (bool privilege : {true, false}) {
    SCOPED_TRACE(privilege ? "with the privilege" : "a token without it");
    RestoreFixture f;
    f.fs.SetSecurityText(kRoaming, usersOwn);
    f.before = f.Snapshot();
    f.MakeBackup();
    f.fs.callerOwners = {L"S-1-5-32-544", L"S-1-5-21-1004336348-1177238915-682003330-500"};  // the administrator
    f.fs.restorePrivilegeHeld = privilege;
    const auto lines = f.Restore();
    const std::wstring settings = JoinPath(kRoaming, L"settings.ini");
    if (privilege) {
      EXPECT_EQ(RunExitCode(f.run), kExitCompleted) << Narrow(Joined(lines));
      EXPECT_EQ(f.fs.SecurityTextOf(kRoaming), f.before[ToUpperAscii(kRoaming)].security);
      EXPECT_EQ(f.fs.ContentOf(settings), f.before[ToUpperAscii(settings)].content);
    } else {
      EXPECT_TRUE(HasLine(lines, L"Making the folder " + std::wstring(kRoaming) + L" again failed (error 1307"))
          << Narrow(Joined(lines));
      EXPECT_FALSE(f.fs.Exists(settings));
      EXPECT_TRUE(f.fs.Exists(JoinPath(kModel, L"KF110Tw.bin"))) << "the rest comes back";
      EXPECT_EQ(lines.back(), L"Restore finished: 8 put back, 2 not. 1 cannot be put back.");
    }
  }
}

TEST(Restore, PreviewChangesNothing) {
  RestoreFixture f;
  f.MakeBackup();
  const auto files = f.Snapshot();
  const auto keys = f.Keys();
  const auto lines = f.Restore(true);
  EXPECT_EQ(Differences(f.Snapshot(), files), std::vector<std::wstring>());
  EXPECT_EQ(f.Keys(), keys);
  EXPECT_TRUE(f.machine.driverStore.PublishedNames().empty());
  EXPECT_TRUE(HasLine(lines, L"Would restore C:\\Program Files\\Kestrovan\\KF110\\Drivers\\KF110.inf"));
  EXPECT_TRUE(HasLine(lines, L"Would make the folder C:\\Program Files\\Kestrovan\\KF110 again"));
  EXPECT_EQ(lines.back(), L"Restore preview finished: 10 would be put back, 0 would not. 1 cannot be put back.");
  EXPECT_EQ(RunExitCode(f.run), kExitCompleted);
}

// Nothing that is there now is overwritten: that item stays in the backup and is reported, the rest
// comes back. A place whose folder is gone (and not in the backup) fails with a line.
TEST(Restore, WhatIsThereNowIsKept) {
  RestoreFixture f;
  f.MakeBackup();
  f.fs.AddFile(JoinPath(kModel, L"KF110Tw.bin"), "reinstalled");
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Options").SetRaw(L"Dpi", kRegDword, {1, 0, 0, 0});
  f.manifest.items.insert(f.manifest.items.begin(),
                          Item(BackupItemKind::File, L"C:\\Program Files\\Kestrovan\\KF120\\KF120Tw.bin", L"files\\1"));
  f.WriteManifest();
  const auto lines = f.Restore();
  EXPECT_EQ(f.fs.ContentOf(JoinPath(kModel, L"KF110Tw.bin")), Bytes("reinstalled"));
  EXPECT_EQ(f.fs.ContentOf(JoinPath(f.backup, L"files\\2")), std::vector<std::uint8_t>({0, 1, 2, 0xFF}));
  EXPECT_TRUE(HasLine(lines, L"Kept in the backup: C:\\Program Files\\Kestrovan\\KF110\\KF110Tw.bin is there now"));
  EXPECT_TRUE(HasLine(lines, L"Kept in the backup: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110\\Options"));
  EXPECT_TRUE(HasLine(lines, L"Restoring C:\\Program Files\\Kestrovan\\KF120\\KF120Tw.bin failed: its folder"));
  EXPECT_EQ(f.fs.ContentOf(JoinPath(kModel, L"ColorMatch.xml")), Bytes("<match/>"));
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
}

// A manifest that names a place the cleaner does not clean, that does not parse, or that lies in a
// folder users can change, is refused before anything changes; so is a backup folder reached
// through a link. Folders above the backup may let users add their own entries (the drive's root
// and ProgramData do), not change what is there.
TEST(Restore, ABackupThatCannotBeTrustedChangesNothing) {
  const EntrySecurity usersAdd = {
      L"S-1-5-32-544", true, {{L"S-1-5-18", 0x1F01FF}, {L"S-1-5-32-544", 0x1F01FF}, {kUsersSid, 0x1200A9 | 0x6}}};
  EntrySecurity usersDeleteChildren = usersAdd;
  usersDeleteChildren.allowed.back().mask |= 0x40;
  struct Case {
    const char* what;
    std::function<void(RestoreFixture&)> tamper;
    bool refused = true;
  } cases[] = {
      {"a file in the system folder",
       [](RestoreFixture& f) {
         f.manifest.items[0].place = L"C:\\Windows\\System32\\kvnew.dll";
         f.WriteManifest();
       }},
      {"a way out of the maker's folder",
       [](RestoreFixture& f) {
         f.manifest.items[0].place = L"C:\\Program Files\\Kestrovan\\..\\..\\Windows\\a.dll";
         f.WriteManifest();
       }},
      {"the maker's folder itself",
       [](RestoreFixture& f) {
         f.manifest.items[4].place = L"C:\\Program Files\\Kestrovan";
         f.WriteManifest();
       }},
      {"another program's key",
       [](RestoreFixture& f) {
         f.manifest.items[7].place = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
         f.WriteManifest();
       }},
      {"a stored path out of the backup",
       [](RestoreFixture& f) {
         const auto bytes = f.fs.ContentOf(JoinPath(f.backup, kBackupManifestName));
         std::string text(bytes.begin(), bytes.end());
         text.replace(text.find("files\\\\1"), 9, "..\\\\..\\\\x");
         f.fs.DeleteOneFile(JoinPath(f.backup, kBackupManifestName));
         f.fs.AddFile(JoinPath(f.backup, kBackupManifestName), text);
       }},
      {"text that is no JSON",
       [](RestoreFixture& f) {
         f.fs.DeleteOneFile(JoinPath(f.backup, kBackupManifestName));
         f.fs.AddFile(JoinPath(f.backup, kBackupManifestName), "{\"format\": 1, \"items\": [");
       }},
      {"a manifest users can change",
       [](RestoreFixture& f) {
         f.fs.SetSecurity(JoinPath(f.backup, kBackupManifestName), sim::SimFileSystem::UsersMayChange());
       }},
      {"a backup folder users can change",
       [](RestoreFixture& f) { f.fs.SetSecurity(f.backup, sim::SimFileSystem::UsersMayChange()); }},
      {"a folder above in which users can delete",
       [&](RestoreFixture& f) { f.fs.SetSecurity(L"C:\\ProgramData\\QVRFileCleaner", usersDeleteChildren); }},
      {"a backup owned by a user",
       [](RestoreFixture& f) {
         auto security = sim::SimFileSystem::AdministratorsOnly();
         security.ownerSid = L"S-1-5-21-1-2-3-1001";
         f.fs.SetSecurity(f.backup, security);
       }},
      {"a backup folder reached through a link",
       [](RestoreFixture& f) {
         f.fs.AddFolderLink(L"C:\\ProgramData\\Elsewhere", L"C:\\ProgramData\\QVRFileCleaner\\Backups");
         f.backup = L"C:\\ProgramData\\Elsewhere\\20261216-001717";
       }},
      {"folders above in which users can add",
       [&](RestoreFixture& f) {
         f.fs.SetSecurity(L"C:\\ProgramData", usersAdd);
         f.fs.SetSecurity(L"C:\\", usersAdd);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFixture f;
    f.MakeBackup();
    c.tamper(f);
    const auto files = f.Snapshot();
    const auto keys = f.Keys();
    const auto lines = f.Restore();
    if (!c.refused) {
      EXPECT_EQ(RunExitCode(f.run), kExitCompleted) << Narrow(Joined(lines));
      continue;
    }
    EXPECT_EQ(Differences(f.Snapshot(), files), std::vector<std::wstring>());
    EXPECT_EQ(f.Keys(), keys);
    EXPECT_TRUE(f.machine.driverStore.PublishedNames().empty());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(L"Not restoring from " + f.backup + L": ", 0), 0u) << Narrow(lines.back());
    EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
  }
}

// A user may make a folder of theirs on a place's way a link to somewhere only administrators can
// write, or a registry key of the maker's way a link: nothing is written through either.
TEST(Restore, ALinkOnAPlacesWayIsRefused) {
  RestoreFixture f;
  f.MakeBackup();
  // The user's own folder, emptied by the run, swapped for a link to a folder of the system's.
  f.fs.AddFolder(L"C:\\Windows\\System32\\Target\\Tapwise 4");
  ASSERT_TRUE(f.fs.RemoveEmptyFolder(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan"));
  ASSERT_TRUE(f.fs.AddFolderLink(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan", L"C:\\Windows\\System32\\Target"));
  f.reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Target");
  auto& target = *f.reg.Find(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Target");
  f.reg.MakeLink(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan", target);
  const auto lines = f.Restore();
  EXPECT_FALSE(f.fs.Exists(L"C:\\Windows\\System32\\Target\\Tapwise 4\\settings.ini"));
  EXPECT_TRUE(target.children.empty());
  EXPECT_TRUE(HasLine(lines, L"Not restoring " + std::wstring(kRoaming) + L": "));
  EXPECT_TRUE(HasLine(lines,
                      L"Not restoring registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110: "
                      L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan is a registry link."));
  // What has no link on its way comes back.
  EXPECT_EQ(f.fs.ContentOf(JoinPath(kModel, L"ColorMatch.xml")), Bytes("<match/>"));
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
}

}  // namespace kdc::test

#include "engine/pipeline/WindowlessRun.h"

namespace kdc::test {

// /quiet /restore: every line reaches the console as it is written, the closing line last.
TEST(Restore, WithoutAWindowEveryLineReachesTheSink) {
  RestoreFixture f;
  f.MakeBackup();
  f.channel.SetWindow(nullptr);
  CleanupContext c = f.ctx();
  std::wstring seen;
  RestoreWithoutWindow(c, f.backup, [&](const std::wstring& text) { seen += text; });
  const auto lines = StatusLines(seen);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), L"Restoring from " + f.backup + L"...");
  EXPECT_EQ(lines.back(), L"Restore finished: 10 put back, 0 not. 1 cannot be put back.");
  EXPECT_EQ(seen, f.channel.StatusText());
}

}  // namespace kdc::test

namespace kdc::test {

// What a manifest may name: the places the cleaner's lists can name on this machine, and no other.
TEST(Restore, PlacesAManifestMayName) {
  RunFixture f;
  f.run.WindowsIs64Bit = true;
  CleanupContext c = f.ctx();
  const CleanedPlaces places(c, {L"ZX99"});
  const struct {
    const wchar_t* place;
    bool held;
  } files[] = {
      {L"C:\\Program Files (x86)\\Kestrovan\\Tapwise 4.0\\TpCore.dll", true},
      {L"C:\\Program Files\\Common Files\\Kestrovan\\KvCore.dll", true},
      {L"C:\\ProgramData\\Kestrovan\\Corvane Scan\\a.log", true},
      {L"C:\\Windows\\twain_32\\KF110", true},
      {L"C:\\Windows\\twain_64\\ZX99\\ds.dll", true},  // a code the manifest's model folders name
      {L"C:\\Windows\\System32\\KF110WIAT.dll", true},
      {L"C:\\Windows\\SysWOW64\\kvgui32.dll", true},
      {L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\ds.ini", true},
      {L"C:\\Users\\kim\\AppData\\Local\\VirtualStore\\Program Files\\Kestrovan\\KF110\\x.ini", true},
      {L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tethermap 4.0", true},
      {L"C:\\Program Files\\Kestrovan", false},  // never removed itself
      {L"C:\\ProgramData\\Kestrovan", false},
      {L"C:\\ProgramData\\Kestrovan\\Other\\a.log", false},  // not one of the maker's data folders
      {L"C:\\Program Files\\Kestrovan\\Other\\a.dll", false},
      {L"C:\\Program Files\\Common Files\\Kestrovan\\Other.dll", false},
      {L"C:\\Program Files\\Common Files\\Kestrovan\\KF110_CI.cab", true},
      {L"C:\\Windows\\twain_32\\OtherMaker\\ds.dll", false},
      {L"C:\\Windows\\System32\\kernel32.dll", false},
      {L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Other\\x", false},
      {L"C:\\Users\\kim\\AppData\\Local\\VirtualStore\\Windows\\System32\\x.dll", false},
      {L"C:\\Program Files\\Kestrovan\\KF110\\a.dll:stream", false},
      {L"C:\\Program Files\\Kestrovan\\KF110\\a.dll.", false},
      {L"\\\\server\\share\\Program Files\\Kestrovan\\a", false},
      {L"Program Files\\Kestrovan\\a", false},
  };
  for (const auto& file : files) EXPECT_EQ(places.HoldsFile(file.place), file.held) << Narrow(file.place);
  const struct {
    const wchar_t* key;
    bool held;
  } keys[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\Tapwise 4.0\\Buttons", true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestrovan\\KF110", true},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Kestrovan\\CommonFiles", true},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Corvane\\Trailhand 2", true},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001_Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Kestrovan\\KF110", true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan", false},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Corvane\\Settings", false},
      // Only a product line's own key below the brand's, and what lies below it.
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Corvane\\Trailhand 2\\Buttons", true},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Corvane\\Settings\\Trailhand 2", false},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Corvane", false},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001", false},
      {L"HKEY_USERS\\S-1-5-21-1-2-3-1001\\VirtualStore\\MACHINE\\SOFTWARE\\Kestrovan\\KF110", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\\\Run", false},
      {L"HKEY_CURRENT_USER\\SOFTWARE\\Kestrovan\\KF110", false},
      {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\x", false},
      // The registration of a product Windows Installer could no longer uninstall, which the run removes.
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\2C1A4E7BF5D3A6E4B8C9D0E1F2A3B4C5\\SourceList",
       true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Features\\2C1A4E7BF5D3A6E4B8C9D0E1F2A3B4C5", true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
       L"2C1A4E7BF5D3A6E4B8C9D0E1F2A3B4C5\\InstallProperties",
       true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrovan Orphan",
       true},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\NotAPackedCode", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\"
       L"2C1A4E7BF5D3A6E4B8C9D0E1F2A3B4C5",
       false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
  };
  for (const auto& key : keys) EXPECT_EQ(places.HoldsKey(key.key), key.held) << Narrow(key.key);
}

}  // namespace kdc::test

#include "platform/sim/SampleMachine.h"

namespace kdc::test {

// The sample PC cleaned with its backup, then restored from it: every file, folder, key and driver
// package the run removed itself is back, with its bytes, descriptor and values; nothing else moved.
TEST(Restore, AWholeRunOfTheSamplePcComesBack) {
  sim::SampleMachine sample;
  sim::SimFileSystem& fs = sample.machine.files;
  for (const auto& path : sample.makerFiles)
    if (!fs.Exists(path)) fs.AddFile(path, Narrow(path));
  std::map<std::wstring, std::pair<std::vector<std::uint8_t>, std::wstring>> files;
  for (const auto& path : fs.AllPaths()) files[path] = {fs.ContentOf(path), fs.SecurityTextOf(path)};
  Platform os = sample.machine.platform();
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  RunState run;
  CleanupContext cleanup{os, run, channel};
  OnProceed(cleanup, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
  ASSERT_EQ(run.Backup.result, BackupResult::Made) << Narrow(run.Backup.reason);
  const BackupManifest manifest = KeptIn(fs, run.Backup.folder);

  RunState restore;
  StatusChannel restoreChannel;
  CleanupContext c{os, restore, restoreChannel};
  std::wstring text;
  RestoreWithoutWindow(c, run.Backup.folder, [&](const std::wstring& more) { text += more; });
  EXPECT_EQ(RunExitCode(restore), kExitCompleted) << Narrow(text);
  std::size_t keys = 0, packages = 0;
  for (const auto& item : manifest.items) {
    SCOPED_TRACE(Narrow(item.place));
    if (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) {
      // The run lists the button manager's folder with a closing separator.
      const std::wstring place = item.place.back() == L'\\' ? item.place.substr(0, item.place.size() - 1) : item.place;
      ASSERT_TRUE(files.count(place));
      EXPECT_EQ(fs.ContentOf(place), files[place].first);
      EXPECT_EQ(fs.SecurityTextOf(place), files[place].second);
    } else if (item.kind == BackupItemKind::RegistryKey) {
      const std::wstring machine = L"HKEY_LOCAL_MACHINE\\", users = L"HKEY_USERS\\";
      const bool onMachine = item.place.rfind(machine, 0) == 0;
      EXPECT_TRUE(sample.machine.registry.Exists(onMachine ? RegRoot::LocalMachine : RegRoot::Users,
                                                 item.place.substr((onMachine ? machine : users).size())));
      ++keys;
    } else if (item.kind == BackupItemKind::DriverPackage) {
      ++packages;
    }
  }
  EXPECT_GT(keys, 0u);
  EXPECT_EQ(sample.machine.driverStore.PublishedNames().size(), packages + 1);  // the other maker's stays
  for (const auto& path : sample.otherFiles) EXPECT_EQ(fs.ContentOf(path), files[path].first) << Narrow(path);
}

}  // namespace kdc::test
