// An ordinary user of the PC against the backup and /restore: the restore runs elevated and writes
// into the user's own folders and hive, where the user may change anything at any instant. What it
// puts there must reach only the entry it made, never one the user slipped in.
#include <gtest/gtest.h>

#include <functional>

#include "RunFixture.h"
#include "engine/backup/Manifest.h"
#include "engine/restore/Restore.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

constexpr wchar_t kKimSid[] = L"S-1-5-21-1-2-3-1001";
constexpr wchar_t kKimRoaming[] = L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4";
// The user's descriptor, as the run recorded it from the user's own file.
constexpr wchar_t kKimOwns[] = L"O:S-1-5-21-1-2-3-1001G:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)";
constexpr wchar_t kSystemFile[] = L"C:\\Windows\\System32\\kvtarget.dll";
constexpr wchar_t kSystemSddl[] = L"O:S-1-5-32-544G:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
constexpr std::uint64_t kSystemTime = 131000000000000000ull;

// A backup of a run that removed the user's files and keys, kept in a folder only administrators
// can change; the maker's folder and key above them are there again.
struct HostileRestore : RunFixture {
  explicit HostileRestore(std::wstring backup) : backup(std::move(backup)) {
    fs.AddFolder(JoinPath(this->backup, L"files"));
    fs.AddFolder(kKimRoaming);
    fs.AddFile(kSystemFile, "MZ system");
    fs.SetSecurityText(kSystemFile, kSystemSddl);
    fs.SetTimes(kSystemFile, kSystemTime, kSystemTime, kSystemTime);
    systemSecurity = fs.SecurityTextOf(kSystemFile);
    reg.AddKey(RegRoot::Users, std::wstring(kKimSid) + L"\\SOFTWARE\\Kestrovan");
    target = &reg.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\CLSID\\{7D1E0C55-0000-4000-8000-00000000004B}");
  }

  void KeptFile(const std::wstring& name, const std::string& content) {
    const std::wstring stored = L"files\\" + std::to_wstring(manifest.items.size() + 1);
    fs.AddFile(JoinPath(backup, stored), content);
    BackupItem item;
    item.kind = BackupItemKind::File;
    item.place = JoinPath(kKimRoaming, name);
    item.stored = stored;
    item.size = content.size();
    item.attributes = kFileAttributeArchive | kFileAttributeHidden;
    item.created = item.accessed = item.written = 132000000000000000ull;
    item.security = kKimOwns;
    manifest.items.push_back(item);
  }
  void KeptKey(const std::wstring& below, std::vector<BackedUpValue> values) {
    BackupItem item;
    item.kind = BackupItemKind::RegistryKey;
    item.place = L"HKEY_USERS\\" + std::wstring(kKimSid) + L"\\SOFTWARE\\Kestrovan\\" + below;
    item.values = std::move(values);
    manifest.items.push_back(item);
  }

  std::vector<std::wstring> Restore() {
    fs.AddFile(JoinPath(backup, kBackupManifestName), WriteBackupManifest(manifest));
    CleanupContext c = ctx();
    RunRestore(c, backup);
    dialog.Pump(channel);
    return Lines();
  }

  std::vector<std::wstring> SystemPaths() const {
    std::vector<std::wstring> paths = fs.AllPaths();
    std::erase_if(paths, [](const std::wstring& path) { return !IsAtOrBelow(path, L"C:\\Windows"); });
    return paths;
  }

  std::wstring backup;
  sim::SimFileSystem& fs = machine.files;
  sim::SimRegistry& reg = machine.registry;
  BackupManifest manifest;
  std::wstring systemSecurity;        // the system file's, as the machine spells it
  sim::SimRegNode* target = nullptr;  // a machine key the user would like written
};

std::string Joined(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const auto& line : lines) text += line + L"\n";
  return Narrow(text);
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
}

}  // namespace

// A file copied back from a backup on another volume is given its recorded descriptor, attributes
// and times. The user owns the folder it goes into: in the instant after the copy is made they swap
// it for a hard link to a system file. The descriptor (the user's own, full control) must reach the
// copy, never the system file.
TEST(UndoHostile, ACopyPutBackIsTheEntryThatGetsItsDescriptor) {
  HostileRestore f(L"D:\\Backups\\20261216-001717");
  f.KeptFile(L"kvtarget.dll", "mine");
  const std::wstring place = JoinPath(kKimRoaming, L"kvtarget.dll");
  bool swapped = false;
  f.fs.beforeOpenInside = [&](const std::wstring& path) {
    if (swapped || !EqualsNoCase(path, place) || !f.fs.Exists(place)) return;
    swapped = f.fs.DeleteOneFile(place) && f.fs.AddHardLink(place, kSystemFile);
  };
  const auto lines = f.Restore();
  EXPECT_EQ(f.fs.SecurityTextOf(kSystemFile), f.systemSecurity) << Joined(lines);
  EntryInfo info;
  std::unique_ptr<IOpenEntry> entry;
  ASSERT_EQ(f.fs.OpenEntry(kSystemFile, EntryKind::File, EntryAccess::Query, entry), kErrorSuccess);
  ASSERT_TRUE(entry->Info(info));
  EXPECT_EQ(info.written, kSystemTime);
  EXPECT_FALSE(info.attributes & kFileAttributeHidden);
  // The copy got them.
  EXPECT_EQ(f.fs.ContentOf(place), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(f.fs.SecurityTextOf(place).starts_with(L"O:S-1-5-21-1-2-3-1001"));
  EXPECT_TRUE(f.fs.AttributesOf(place) & kFileAttributeHidden);
}

// Before the restore the user puts something of theirs at a place it would fill: a hard link to a
// system file or a folder link at a file's name, a registry link at a key's name. Each stays as it
// is, the item stays in the backup, and nothing is written through it.
TEST(UndoHostile, WhatTheUserPutsAtAPlaceStaysAndNothingGoesThroughIt) {
  const std::wstring file = JoinPath(kKimRoaming, L"kvtarget.dll");
  const std::wstring key = L"HKEY_USERS\\" + std::wstring(kKimSid) + L"\\SOFTWARE\\Kestrovan\\Tapwise 4";
  const struct {
    const char* what;
    std::function<void(HostileRestore&)> plant;
    std::wstring place;
  } cases[] = {
      {"a hard link to a system file", [&](HostileRestore& f) { f.fs.AddHardLink(file, kSystemFile); }, file},
      {"a folder link to the system folder",
       [&](HostileRestore& f) { f.fs.AddFolderLink(file, L"C:\\Windows\\System32"); }, file},
      {"a registry link to a machine key",
       [](HostileRestore& f) {
         f.reg.MakeLink(RegRoot::Users, std::wstring(kKimSid) + L"\\SOFTWARE\\Kestrovan\\Tapwise 4",
                        *f.target);
       },
       key},
  };
  for (const auto& c : cases) {
    for (const wchar_t* backup : {L"C:\\ProgramData\\QVRFileCleaner\\Backups\\20261216-001717",
                                  L"D:\\Backups\\20261216-001717"}) {
      SCOPED_TRACE(c.what + std::string(" ") + Narrow(backup));
      HostileRestore f(backup);
      f.KeptFile(L"kvtarget.dll", "mine");
      f.KeptKey(L"Tapwise 4", {{L"InprocServer32", 1, {'x', 0, 0, 0}}});
      c.plant(f);
      const auto system = f.SystemPaths();
      const auto lines = f.Restore();
      EXPECT_TRUE(HasLine(lines, L"Kept in the backup: " + c.place + L" is there now")) << Joined(lines);
      EXPECT_EQ(f.fs.SecurityTextOf(kSystemFile), f.systemSecurity);
      EXPECT_EQ(f.fs.ContentOf(kSystemFile), std::vector<std::uint8_t>({'M', 'Z', ' ', 's', 'y', 's', 't', 'e', 'm'}));
      EXPECT_EQ(f.SystemPaths(), system);
      EXPECT_TRUE(f.target->values.empty());
      EXPECT_TRUE(f.target->children.empty());
    }
  }
}

// The run removed a data folder of the maker's in ProgramData that only administrators could change.
// ProgramData lets users make folders: before the restore a user makes one of that name, theirs.
// The maker's files must not go into it, where its owner could replace or remove them; a user's
// own folder made again by that user takes back what was theirs.
TEST(UndoHostile, AFolderMadeAgainByAUserOutsideTheirOwnGetsNoneOfTheBackup) {
  const std::wstring data = L"C:\\ProgramData\\Kestrovan\\Corvane Scan";
  const std::wstring license = JoinPath(data, L"license.dat");
  HostileRestore f(L"C:\\ProgramData\\QVRFileCleaner\\Backups\\20261216-001717");
  f.KeptFile(L"settings.ini", "mine");
  f.manifest.items.push_back(f.manifest.items.back());  // the user's folder, recorded as it went
  f.manifest.items.back().kind = BackupItemKind::Folder;
  f.manifest.items.back().place = kKimRoaming;
  f.manifest.items.back().stored.clear();
  f.KeptFile(L"license.dat", "maker's secret");
  f.manifest.items.back().place = license;
  const std::wstring stored = f.manifest.items.back().stored;
  f.manifest.items.back().security = kSystemSddl;
  f.manifest.items.push_back(f.manifest.items.back());
  f.manifest.items.back().kind = BackupItemKind::Folder;
  f.manifest.items.back().place = data;
  f.manifest.items.back().stored.clear();
  ASSERT_TRUE(f.fs.RemoveEmptyFolder(kKimRoaming));
  const EntrySecurity kimOnly = {kKimSid, true, {{kKimSid, 0x1F01FF}}};
  for (const std::wstring& folder : {data, std::wstring(kKimRoaming)}) {
    ASSERT_TRUE(f.fs.AddFolder(folder));
    ASSERT_TRUE(f.fs.SetSecurity(folder, kimOnly));
  }
  const auto lines = f.Restore();
  EXPECT_FALSE(f.fs.Exists(license)) << Joined(lines);
  EXPECT_EQ(f.fs.ContentOf(JoinPath(f.backup, stored)),
            std::vector<std::uint8_t>({'m', 'a', 'k', 'e', 'r', '\'', 's', ' ', 's', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_TRUE(HasLine(lines, L"Not restoring " + license + L": "));
  EXPECT_EQ(f.fs.ContentOf(JoinPath(kKimRoaming, L"settings.ini")), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
}

}  // namespace kdc::test
