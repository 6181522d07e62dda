// The backup must hold what the run removed, byte for byte and where it was, or say that it does
// not; and no one but an administrator may have a hand in where it is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "BackupItems.h"
#include "RunFixture.h"
#include "engine/backup/Backup.h"
#include "engine/backup/Manifest.h"
#include "engine/pipeline/Report.h"
#include "engine/run/Options.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/stages/RemovalPass.h"
#include "platform/PathText.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

constexpr wchar_t kCleaner[] = L"C:\\ProgramData\\QVRFileCleaner";
constexpr wchar_t kBackups[] = L"C:\\ProgramData\\QVRFileCleaner\\Backups";
constexpr wchar_t kRunFolder[] = L"C:\\ProgramData\\QVRFileCleaner\\Backups\\20261216-010000";
constexpr wchar_t kUsersSid[] = L"S-1-5-32-545";

// Test texts are ASCII: one byte each.
std::vector<std::uint8_t> Bytes(const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  for (wchar_t c : text) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

int CountIf(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::chrono::system_clock::time_point December16At1() {
  using namespace std::chrono;
  return sys_days{year{2026} / 12 / 16} + hours{1};
}

// What the backup holds: the items that left their place into it, and those it lists as not kept.
BackupManifest ManifestIn(sim::SimFileSystem& fs, const std::wstring& folder) {
  BackupManifest kept = KeptIn(fs, folder);
  std::erase_if(kept.items,
                [](const BackupItem& item) { return item.restorable && item.outcome != BackupItem::Outcome::Done; });
  return kept;
}

const BackupItem* ItemAt(const BackupManifest& manifest, const std::wstring& place) {
  for (const auto& item : manifest.items)
    if (item.place == place) return &item;
  return nullptr;
}

std::ptrdiff_t IndexOf(const BackupManifest& manifest, const std::wstring& place) {
  const auto it = std::find_if(manifest.items.begin(), manifest.items.end(),
                               [&](const BackupItem& item) { return item.place == place; });
  return it == manifest.items.end() ? -1 : it - manifest.items.begin();
}

bool UsersMayTouch(sim::SimFileSystem& fs, const std::wstring& path) {
  EntrySecurity security;
  EXPECT_EQ(fs.ReadSecurity(path, security), kErrorSuccess) << Utf8(path);
  return std::any_of(security.allowed.begin(), security.allowed.end(),
                     [](const AllowedAccess& entry) { return entry.sid == kUsersSid; });
}

// A stage run on the simulated machine with the backup the product makes, begun at a known time.
struct BackupFixture : RunFixture {
  BackupFixture() {
    run.BackupAsked = BackupChoice::Make;
    run.StartedAt = December16At1();
    fs.AddFolder(L"C:\\ProgramData");
  }
  std::vector<std::wstring> Begin() {
    BeginBackup(c);
    dialog.Pump(channel);
    return Lines();
  }
  std::vector<std::wstring> Finish() {
    FinishBackup(c);
    dialog.Pump(channel);
    return Lines();
  }
  CleanupContext c = ctx();
  sim::SimFileSystem& fs = machine.files;
};

}  // namespace

// The sample PC cleaned as a user's run cleans it: every file, key and package it removes is in
// the backup, at its place, with its bytes; what cannot be kept says why.
TEST(RunBackup, AWholeRunKeepsWhatItRemovesWithItsPlace) {
  sim::SampleMachine sample;
  sim::SimFileSystem& fs = sample.machine.files;
  const std::wstring infFolder = sample.machine.driverStore.InfFolder();
  std::vector<std::wstring> files;
  for (const auto& path : sample.makerFiles)
    if (path.rfind(infFolder, 0) != 0) files.push_back(path), fs.AddFile(path, Bytes(path));
  const std::wstring ownDescriptor = L"O:S-1-5-18D:P(A;;FA;;;S-1-5-18)(A;;FR;;;S-1-5-32-545)";
  ASSERT_TRUE(fs.SetSecurityText(files[0], ownDescriptor));
  const auto infBytes = fs.ContentOf(infFolder + L"\\oem3.inf");
  sample.machine.registry.Find(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Settings")
      ->SetRaw(L"Level", 4, {7, 0, 0, 0});

  RunState run;
  run.StartedAt = December16At1();
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  Platform os = sample.machine.platform();
  CleanupContext ctx{os, run, channel};
  OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
  dialog.Pump(channel);
  const auto lines = StatusLines(channel.StatusText());

  ASSERT_EQ(run.Backup.result, BackupResult::Made) << Utf8(run.Backup.reason);
  // The run's start is taken when Proceed is pressed; the folder is named by it.
  ASSERT_EQ(lines.front(), L"Backup of this run: " + run.Backup.folder);
  EXPECT_TRUE(IsBackupFolderName(run.Backup.folder.substr(run.Backup.folder.rfind(L'\\') + 1)));
  for (const std::wstring& made : {std::wstring(kCleaner), std::wstring(kBackups), run.Backup.folder})
    EXPECT_FALSE(UsersMayTouch(fs, made)) << Utf8(made);
  const BackupManifest manifest = ManifestIn(fs, run.Backup.folder);
  EXPECT_TRUE(manifest.complete);

  for (const auto& path : files) {
    SCOPED_TRACE(Utf8(path));
    EXPECT_FALSE(fs.Exists(path));
    const BackupItem* item = ItemAt(manifest, path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, BackupItemKind::File);
    EXPECT_EQ(fs.ContentOf(run.Backup.folder + L"\\" + item->stored), Bytes(path));
    EXPECT_EQ(item->size, path.size());
  }
  // Moved, not copied: the file keeps its own descriptor, which the manifest need not hold.
  EXPECT_EQ(fs.SecurityTextOf(run.Backup.folder + L"\\" + ItemAt(manifest, files[0])->stored), ownDescriptor);
  EXPECT_EQ(ItemAt(manifest, files[0])->security, L"");

  // A key after its subkeys, its values whole.
  const std::wstring model = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110";
  const BackupItem* settings = ItemAt(manifest, model + L"\\Settings");
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->values.size(), 1u);
  EXPECT_EQ(settings->values[0].type, 4u);
  EXPECT_EQ(settings->values[0].data, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  EXPECT_LT(IndexOf(manifest, model + L"\\Settings"), IndexOf(manifest, model));

  const BackupItem* package = ItemAt(manifest, infFolder + L"\\oem3.inf");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->stored, L"drivers\\1\\kf110.inf");
  EXPECT_EQ(fs.ContentOf(run.Backup.folder + L"\\" + package->stored), infBytes);
  EXPECT_FALSE(UsersMayTouch(fs, run.Backup.folder + L"\\" + package->stored));

  std::size_t products = 0, devices = 0;
  for (const auto& item : manifest.items) {
    if (item.kind != BackupItemKind::Product && item.kind != BackupItemKind::Device) continue;
    (item.kind == BackupItemKind::Product ? products : devices)++;
    EXPECT_FALSE(item.restorable);
    EXPECT_FALSE(item.why.empty());
  }
  EXPECT_EQ(products, 2u);
  EXPECT_GE(devices, 1u);

  const auto report = nlohmann::json::parse(RunReportJson(run, {L"1.0.0.0", L"PC-7", RunExitCode(run)}));
  EXPECT_EQ(report["backup"]["result"], "made");
  EXPECT_EQ(report["backup"]["folder"], Utf8(run.Backup.folder));
}

// Each way the removal pass deletes a file keeps it: inside a held folder by name, through the
// pinned last file, through the checked handle; from another volume as a copy. What the run left
// before it still leaves.
TEST(RunBackup, EveryWayAFileGoesKeepsItAndTheOutcomesStay) {
  BackupFixture f;
  for (const wchar_t* path : {L"C:\\Maker\\a.dll", L"C:\\Maker\\b.dll", L"C:\\Maker\\c.dll", L"C:\\Alone\\x.dll"})
    f.fs.AddFile(path, Bytes(path));
  f.fs.AddFile(L"D:\\Maker\\d.dll", Bytes(L"on another volume"));
  f.fs.SetSecurity(L"D:\\Maker\\d.dll", sim::SimFileSystem::UsersMayChange());
  f.fs.AddFile(L"C:\\Maker\\ro.dll", Bytes(L"read-only"), kFileAttributeReadOnly);
  f.fs.AddFile(L"C:\\Busy\\open.dll", Bytes(L"in use"));
  f.fs.SetInUse(L"C:\\Busy\\open.dll");
  FileList list;
  for (const wchar_t* path : {L"C:\\Maker\\a.dll", L"C:\\Maker\\ro.dll", L"C:\\Maker\\b.dll", L"C:\\Maker\\c.dll",
                              L"C:\\Alone\\x.dll", L"D:\\Maker\\d.dll", L"C:\\Busy\\open.dll"})
    list.Add(path);
  list.Add(L"C:\\Maker", kFolder);
  f.fs.AddFile(L"C:\\Elsewhere\\kept.txt", Bytes(L"kept"));
  f.fs.AddFolderLink(L"C:\\Link", L"C:\\Elsewhere");
  list.Add(L"C:\\Link", kFolder);
  f.Begin();
  RemoveTargets(f.c, L"", list);
  f.Finish();

  const BackupManifest manifest = ManifestIn(f.fs, kRunFolder);
  for (const wchar_t* path : {L"C:\\Maker\\a.dll", L"C:\\Maker\\b.dll", L"C:\\Maker\\c.dll", L"C:\\Alone\\x.dll"}) {
    SCOPED_TRACE(Utf8(path));
    const BackupItem* item = ItemAt(manifest, path);
    ASSERT_TRUE(item);
    EXPECT_FALSE(f.fs.Exists(path));
    EXPECT_EQ(f.fs.ContentOf(std::wstring(kRunFolder) + L"\\" + item->stored), Bytes(path));
  }
  EXPECT_EQ(f.fs.counters.moveInto, 5u);  // the copy from D: was tried as a move first
  const BackupItem* copied = ItemAt(manifest, L"D:\\Maker\\d.dll");
  ASSERT_TRUE(copied);
  EXPECT_FALSE(f.fs.Exists(L"D:\\Maker\\d.dll"));
  EXPECT_EQ(f.fs.ContentOf(std::wstring(kRunFolder) + L"\\" + copied->stored), Bytes(L"on another volume"));
  // The copy is the backup folder's, never open to users as its original was; the manifest keeps
  // the original's descriptor for the restore.
  EXPECT_FALSE(UsersMayTouch(f.fs, std::wstring(kRunFolder) + L"\\" + copied->stored));
  EXPECT_NE(copied->security.find(kUsersSid), std::wstring::npos);

  // DeleteFileW refuses a read-only file, and a held one is in use: they stay where they were.
  EXPECT_EQ(f.fs.ContentOf(L"C:\\Maker\\ro.dll"), Bytes(L"read-only"));
  EXPECT_TRUE(f.fs.Exists(L"C:\\Busy\\open.dll"));
  EXPECT_FALSE(ItemAt(manifest, L"C:\\Maker\\ro.dll"));
  // Left for the restart, which deletes it by path: no backup can hold it.
  const BackupItem* restart = ItemAt(manifest, L"C:\\Busy\\open.dll");
  ASSERT_TRUE(restart);
  EXPECT_FALSE(restart->restorable);
  EXPECT_TRUE(f.fs.Exists(L"C:\\Maker"));  // the read-only file keeps it
  EXPECT_EQ(CountIf(f.Lines(), L"Deleting C:\\Maker\\ro.dll failed!"), 1);
  // A link goes as itself; where it led is neither touched nor taken for something to put back.
  EXPECT_FALSE(f.fs.Exists(L"C:\\Link"));
  EXPECT_EQ(f.fs.ContentOf(L"C:\\Elsewhere\\kept.txt"), Bytes(L"kept"));
  ASSERT_TRUE(ItemAt(manifest, L"C:\\Link"));
  EXPECT_FALSE(ItemAt(manifest, L"C:\\Link")->restorable);
}

// Too little room before the first change: no backup, and the run goes on. Too little on the way:
// the backup stops there, says so, and is marked incomplete.
TEST(RunBackup, AFullDiskBeforeMeansNoBackupAndOnTheWayAnIncompleteOne) {
  {
    BackupFixture f;
    f.fs.freeBytes[L"C:"] = 1u << 20;
    f.fs.AddFile(L"C:\\Maker\\a.dll", Bytes(L"a"));
    const auto lines = f.Begin();
    EXPECT_EQ(lines,
              (std::vector<std::wstring>{L"No backup: the system drive has 1 MB free and the backup needs 64 MB."}));
    EXPECT_EQ(f.run.Backup.result, BackupResult::Skipped);
    RemoveFile(f.c, L"", L"C:\\Maker\\a.dll", {});
    f.Finish();
    EXPECT_FALSE(f.fs.Exists(L"C:\\Maker\\a.dll"));
    EXPECT_FALSE(f.fs.Exists(kRunFolder));
  }
  {
    // Files on another volume are weighed before the pass: none of them is half kept.
    BackupFixture f;
    f.fs.AddFile(L"D:\\Maker\\big.dll", std::vector<std::uint8_t>(3u << 20, 1));
    f.Begin();
    f.fs.freeBytes[L"C:"] = kBackupMarginBytes + (2u << 20);
    WeighFilesToCopy(f.c, {L"D:\\Maker\\big.dll", L"C:\\Maker\\moved.dll"});
    RemoveFile(f.c, L"", L"D:\\Maker\\big.dll", {});
    const auto lines = f.Finish();
    EXPECT_EQ(CountIf(lines,
                      L"The backup stopped: the system drive has 66 MB free and the files on other volumes "
                      L"need 67 MB; what follows is removed without a copy."),
              1);
    EXPECT_FALSE(f.fs.Exists(L"D:\\Maker\\big.dll"));
    EXPECT_EQ(f.fs.counters.copyInto, 1u);  // the manifest alone
    EXPECT_EQ(f.run.Backup.result, BackupResult::Incomplete);
  }
  BackupFixture f;
  f.fs.AddFile(L"D:\\Maker\\1.dll", std::vector<std::uint8_t>(10000, 1));
  f.fs.AddFile(L"D:\\Maker\\2.dll", std::vector<std::uint8_t>(10000, 2));
  f.fs.AddFile(L"C:\\Maker\\3.dll", Bytes(L"3"));
  f.Begin();
  f.fs.freeBytes[L"C:"] = 15000;  // something else fills the disk meanwhile: room for one copy and the manifest
  for (const wchar_t* path : {L"D:\\Maker\\1.dll", L"D:\\Maker\\2.dll", L"C:\\Maker\\3.dll"})
    RemoveFile(f.c, L"", path, {});
  const auto lines = f.Finish();
  for (const wchar_t* path : {L"D:\\Maker\\1.dll", L"D:\\Maker\\2.dll", L"C:\\Maker\\3.dll"})
    EXPECT_FALSE(f.fs.Exists(path));
  EXPECT_EQ(CountIf(lines, L"The backup stopped: the disk is full; what follows is removed without a copy."), 1);
  const BackupManifest manifest = ManifestIn(f.fs, kRunFolder);
  EXPECT_FALSE(manifest.complete);
  EXPECT_TRUE(ItemAt(manifest, L"D:\\Maker\\1.dll"));
  EXPECT_FALSE(ItemAt(manifest, L"D:\\Maker\\2.dll"));
  EXPECT_FALSE(ItemAt(manifest, L"C:\\Maker\\3.dll"));
  EXPECT_EQ(f.run.Backup.result, BackupResult::Incomplete);
  EXPECT_EQ(f.run.Backup.reason, L"the disk is full");
}

// The newest two finished backups stay beside this run's; older finished ones go, content first. A
// backup of a run that did not finish stays. Nothing else in the folder is touched, and a link named
// like a backup is not followed.
TEST(RunBackup, TheLastThreeBackupsAreKept) {
  BackupFixture f;
  f.Begin();  // the folders made as a first run makes them, and its backup
  f.Finish();
  const std::wstring backups = kBackups;
  for (const wchar_t* name : {L"20260101-000000", L"20260201-000000", L"20260301-000000", L"20260401-000000"}) {
    f.fs.AddFile(backups + L"\\" + name + L"\\files\\1", Bytes(name));
    f.fs.AddFile(backups + L"\\" + name + L"\\" + kBackupManifestName, Bytes(L"{}"));
  }
  // Runs that did not finish: their journals lack the last line, or they have none. They hold what
  // those runs removed, and newer ones do not push finished backups out.
  const std::string begun = JournalHeader(L"2026-11-01T00:00:00Z", L"PC");
  for (const wchar_t* name : {L"20251231-000000", L"20261101-000000"})
    f.fs.AddFile(backups + L"\\" + name + L"\\" + kBackupJournalName,
                 begun + JournalItem(Item(BackupItemKind::Folder, L"C:\\x")));
  f.fs.AddFile(backups + L"\\20261102-000000\\files\\1", Bytes(L"kept"));
  f.fs.AddFile(backups + L"\\notes\\read me.txt", Bytes(L"mine"));
  f.fs.AddFile(L"C:\\Elsewhere\\precious.txt", Bytes(L"precious"));
  f.fs.AddFolderLink(backups + L"\\20250101-000000", L"C:\\Elsewhere");

  // A later run on the same machine.
  f.run = RunState{};
  f.run.BackupAsked = BackupChoice::Make;
  f.run.StartedAt = December16At1() + std::chrono::hours{24};
  f.Begin();
  std::vector<std::wstring> left;
  std::vector<FindEntry> entries;
  ASSERT_TRUE(f.fs.FindEntries(backups + L"\\*", entries));
  for (const auto& entry : entries)
    if (!IsDots(entry.name)) left.push_back(entry.name);
  EXPECT_EQ(left,
            (std::vector<std::wstring>{L"20250101-000000", L"20251231-000000", L"20260401-000000", L"20261101-000000",
                                       L"20261102-000000", L"20261216-010000", L"20261217-010000", L"notes"}));
  EXPECT_EQ(f.fs.ContentOf(L"C:\\Elsewhere\\precious.txt"), Bytes(L"precious"));
  EXPECT_EQ(f.fs.ContentOf(backups + L"\\notes\\read me.txt"), Bytes(L"mine"));
}

// An ordinary user can make folders in ProgramData, the cleaner's among them, before its first run.
// Such a folder (one they can change, a link, a file) is moved aside as it is, nothing in it or where
// it leads read or written, and the cleaner's own is made in its place. A Backups folder below the
// cleaner's own only an administrator could have planted: that backup fails, and nothing is written.
TEST(RunBackupHostile, ACleanerFolderAUserMadeIsMovedAsideAndMadeAgain) {
  const std::wstring cleaner = kCleaner;
  const std::wstring aside = cleaner + L" (moved aside 20261216-010000)";
  const std::wstring mine = L"C:\\Users\\Public\\Mine";
  auto moved = [&](const std::wstring& why) {
    return std::vector<std::wstring>{L"Moved " + cleaner + L" aside to " + aside + L" as it was (" + why +
                                         L") and made the cleaner's own folder in its place.",
                                     L"Backup of this run: " + std::wstring(kRunFolder)};
  };
  const std::wstring changeable = L"users other than administrators can change " + cleaner;
  struct Case {
    const char* name;
    std::function<void(sim::SimFileSystem&)> plant;
    std::vector<std::wstring> lines;
    bool made;
  } cases[] = {
      {"made by a user",
       [&](sim::SimFileSystem& fs) {
         fs.AddFile(cleaner + L"\\Backups\\theirs.txt", Bytes(L"theirs"));
         fs.SetSecurity(cleaner, {L"S-1-5-21-0-0-0-1000", true, {{L"S-1-5-21-0-0-0-1000", 0x1F01FF}}});
       },
       moved(changeable), true},
      {"opened to users",
       [&](sim::SimFileSystem& fs) {
         fs.AddFolder(cleaner);
         fs.SetSecurity(cleaner, sim::SimFileSystem::UsersMayChange());
       },
       moved(changeable), true},
      {"a junction", [&](sim::SimFileSystem& fs) { fs.AddFolderLink(cleaner, mine); },
       moved(cleaner + L" is a link or no folder"), true},
      {"a file", [&](sim::SimFileSystem& fs) { fs.AddFile(cleaner); }, moved(cleaner + L" is a link or no folder"),
       true},
      {"a name taken where it would go",
       [&](sim::SimFileSystem& fs) {
         fs.AddFolderLink(cleaner, mine);
         fs.AddFolder(aside);
       },
       {L"Moved " + cleaner + L" aside to " + cleaner + L" (moved aside 20261216-010000 2) as it was (" + cleaner +
            L" is a link or no folder) and made the cleaner's own folder in its place.",
        L"Backup of this run: " + std::wstring(kRunFolder)},
       true},
      {"held open by its maker",
       [&](sim::SimFileSystem& fs) {
         fs.AddFolder(cleaner);
         fs.SetSecurity(cleaner, sim::SimFileSystem::UsersMayChange());
         fs.SetInUse(cleaner);
       },
       {L"No backup: " + changeable + L", and moving it aside failed (error 32)."}, false},
      {"its Backups folder a junction",
       [&](sim::SimFileSystem& fs) {
         fs.AddFolder(cleaner);
         fs.AddFolderLink(cleaner + L"\\Backups", mine);
       },
       {L"No backup: " + cleaner + L"\\Backups is a link or no folder."}, false},
      {"its Backups folder opened to users",
       [&](sim::SimFileSystem& fs) {
         fs.AddFolder(cleaner + L"\\Backups");
         fs.SetSecurity(cleaner + L"\\Backups", sim::SimFileSystem::UsersMayChange());
       },
       {L"No backup: users other than administrators can change " + cleaner + L"\\Backups."}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupFixture f;
    f.fs.AddFolder(mine);
    c.plant(f.fs);
    const std::wstring theirs = f.fs.SecurityTextOf(cleaner);
    const auto before = f.fs.AllPaths();
    EXPECT_EQ(f.Begin(), c.lines);
    EXPECT_EQ(f.run.Backup.result, c.made ? BackupResult::Made : BackupResult::Failed);
    const auto all = f.fs.AllPaths();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::wstring& p) { return IsAtOrBelow(p, mine); }), 1)
        << "nothing written where a link leads";
    if (!c.made) {
      EXPECT_EQ(f.fs.AllPaths(), before);
      continue;
    }
    // Theirs as it was, under the other name; the cleaner's own for administrators only.
    const std::wstring movedTo = c.lines[0].substr(c.lines[0].find(L" aside to ") + 10,
                                                   c.lines[0].find(L" as it was") - c.lines[0].find(L" aside to ") - 10);
    EXPECT_EQ(f.fs.SecurityTextOf(movedTo), theirs);
    EXPECT_FALSE(UsersMayTouch(f.fs, cleaner));
    EXPECT_FALSE(f.fs.AttributesOf(cleaner) & kFileAttributeReparsePoint);
    if (std::string(c.name) == "made by a user") {
      EXPECT_EQ(f.fs.ContentOf(movedTo + L"\\Backups\\theirs.txt"), Bytes(L"theirs"));
    }
  }
}

// A run whose backup cannot be made changes nothing and ends with an error; /nobackup runs without
// one. Too little disk space keeps the run going without one (AFullDiskBeforeMeansNoBackup...).
TEST(RunBackupHostile, ARunWhoseBackupCannotBeMadeChangesNothing) {
  for (BackupChoice asked : {BackupChoice::Make, BackupChoice::Skip}) {
    sim::SampleMachine sample;
    sim::SimFileSystem& fs = sample.machine.files;
    for (const auto& path : sample.makerFiles) fs.AddFile(path, Bytes(path));
    fs.AddFolder(kCleaner);
    fs.SetSecurity(kCleaner, sim::SimFileSystem::UsersMayChange());
    fs.SetInUse(kCleaner);  // its maker holds it: it cannot be moved aside
    const auto before = fs.AllPaths();
    RunState run;
    run.BackupAsked = asked;
    StatusChannel channel;
    channel.InitStatusChannel();
    FakeDialog dialog;
    Platform os = sample.machine.platform();
    CleanupContext c{os, run, channel};
    OnProceed(c, &dialog, dialog, [](std::function<void()> body) {
      body();
      return true;
    });
    dialog.Pump(channel);
    const auto lines = StatusLines(channel.StatusText());
    if (asked == BackupChoice::Make) {
      EXPECT_EQ(fs.AllPaths(), before);
      EXPECT_TRUE(sample.machine.processes.started.empty());
      EXPECT_EQ(RunExitCode(run), kExitCompletedWithErrors);
      EXPECT_TRUE(dialog.finished);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines.back(), L"Driver File completed with errors!");
    } else {
      EXPECT_NE(fs.AllPaths(), before);
      EXPECT_EQ(CountIf(lines, L"No backup: /nobackup was given."), 1);
    }
  }
}

// A deleted key's values are kept whole, after its subkeys'; a link is listed as not kept; a key
// whose values cannot be read is not deleted.
TEST(RunBackup, ARegistrySubtreeIsKeptWholeOrNotDeleted) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable values" : "readable values");
    BackupFixture f;
    sim::SimRegistry& registry = f.machine.registry;
    sim::SimRegNode& model = registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110");
    model.SetString(L"Path", L"C:\\KF110");
    model.SetRaw(L"Blob", 3, {0, 1, 0, 2, 0});
    model.SetRaw(L"Large", 3, std::vector<std::uint8_t>(100000, 0xAB));
    sim::SimRegNode& settings = registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Settings");
    settings.SetRaw(L"Level", 4, {7, 0, 0, 0});
    registry.MakeLink(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Alias",
                      registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Other"));
    if (unreadable) settings.enumValueError = kErrorAccessDenied;
    f.Begin();
    std::unique_ptr<IRegKey> parent;
    ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan", kKeyRead | kKeyWrite, parent),
              kErrorSuccess);
    const std::wstring path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\KF110";
    const Win32Error error = DeleteRegistrySubtree(f.c, *parent, L"KF110", path);
    parent.reset();
    f.channel.PostStatusLine(L"--");  // the queued lines go with it
    const auto lines = f.Finish();
    const BackupManifest manifest = ManifestIn(f.fs, kRunFolder);
    EXPECT_TRUE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Other"));
    ASSERT_TRUE(ItemAt(manifest, path + L"\\Alias"));
    EXPECT_FALSE(ItemAt(manifest, path + L"\\Alias")->restorable);
    if (unreadable) {
      EXPECT_EQ(error, kErrorAccessDenied);
      EXPECT_TRUE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Settings"));
      EXPECT_EQ(CountIf(lines, L"Kept registry key " + path +
                                   L"\\Settings: its values cannot be read for the backup (error 5)."),
                1);
      EXPECT_EQ(f.run.ErrorCount, 1);
      EXPECT_FALSE(ItemAt(manifest, path));
      continue;
    }
    ASSERT_EQ(error, kErrorSuccess);
    EXPECT_FALSE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110"));
    const BackupItem* kept = ItemAt(manifest, path);
    ASSERT_TRUE(kept);
    EXPECT_LT(IndexOf(manifest, path + L"\\Settings"), IndexOf(manifest, path));
    std::vector<std::wstring> names;
    for (const auto& value : kept->values) names.push_back(value.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Blob", L"Large", L"Path"}));
    EXPECT_EQ(kept->values[0].data, (std::vector<std::uint8_t>{0, 1, 0, 2, 0}));
    EXPECT_EQ(kept->values[1].data.size(), 100000u);
    EXPECT_EQ(kept->values[2].type, 1u);
    EXPECT_EQ(ItemAt(manifest, path + L"\\Settings")->values[0].data, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  }
}

// The listed keys without subkeys of one place are written into the journal together and made
// durable by one flush before the first goes; a key with subkeys still goes child first, each its
// own flush. The lines keep the list's order, and a stop after the flush leaves the rest in place,
// said so in the journal.
TEST(RunBackup, TheListedKeysOfAPlaceCostOneFlushTogether) {
  for (bool stopAfterTwo : {false, true}) {
    SCOPED_TRACE(stopAfterTwo ? "stopped after two keys" : "to the end");
    BackupFixture f;
    sim::SimRegistry& registry = f.machine.registry;
    const std::vector<std::wstring> names = {L"CommonFiles", L"KF110", L"Pagevault", L"Absent", L"S1200"};
    for (const auto& name : names)
      if (name != L"Absent")
        registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\" + name).SetString(L"Path", name);
    registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110\\Settings").SetRaw(L"Level", 4, {7, 0, 0, 0});
    f.Begin();
    int journalFlushes = 0;
    f.fs.afterFlush = [&](const std::wstring& path) {
      if (path.find(kBackupJournalName) == std::wstring::npos) return;
      // The third is KF110's own, just before it goes: the stop comes after it.
      if (++journalFlushes == 3 && stopAfterTwo) f.run.Stop.Request(StopReason::Asked);
    };
    DeleteRegistryList(f.c, RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan", names);
    f.fs.afterFlush = nullptr;
    f.channel.PostStatusLine(L"--");
    const auto lines = f.Finish();
    const std::wstring at = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\";
    const BackupManifest manifest = ManifestIn(f.fs, kRunFolder);
    if (!stopAfterTwo) {
      EXPECT_EQ(journalFlushes, 1 + 2);  // the three single keys together; Settings, then KF110
      std::vector<std::wstring> deletions;
      for (const auto& line : lines)
        if (line.rfind(L"Deleting registry key: ", 0) == 0) deletions.push_back(line.substr(23 + at.size()));
      EXPECT_EQ(deletions, (std::vector<std::wstring>{L"CommonFiles", L"KF110", L"Pagevault", L"S1200"}));
      for (const wchar_t* name : {L"CommonFiles", L"KF110", L"KF110\\Settings", L"Pagevault", L"S1200"}) {
        const BackupItem* kept = ItemAt(manifest, at + name);
        ASSERT_TRUE(kept) << Utf8(name);
        EXPECT_EQ(kept->values.size(), 1u) << Utf8(name);
      }
      continue;
    }
    // CommonFiles and KF110's subtree went; Pagevault and S1200 were read ahead and stay.
    EXPECT_FALSE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\KF110"));
    EXPECT_TRUE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\Pagevault"));
    EXPECT_TRUE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\S1200"));
    EXPECT_TRUE(ItemAt(manifest, at + L"CommonFiles"));
    EXPECT_FALSE(ItemAt(manifest, at + L"Pagevault"));  // said to have stayed: nothing to put back
    EXPECT_FALSE(ItemAt(manifest, at + L"S1200"));
  }
}

// /nobackup says so; a preview keeps none and makes nothing.
TEST(RunBackup, SkippedWhenAskedAndInAPreview) {
  BackupFixture skipped;
  skipped.run.BackupAsked = BackupChoice::Skip;
  EXPECT_EQ(skipped.Begin(), std::vector<std::wstring>{L"No backup: /nobackup was given."});
  EXPECT_EQ(skipped.run.Backup.result, BackupResult::Skipped);
  BackupFixture preview;
  preview.run.Preview = true;
  EXPECT_TRUE(preview.Begin().empty());
  EXPECT_EQ(preview.run.Backup.result, BackupResult::Skipped);
  EXPECT_EQ(preview.run.Backup.reason, L"preview");
  for (auto* f : {&skipped, &preview}) EXPECT_FALSE(f->fs.Exists(kCleaner));
}

}  // namespace kdc::test
