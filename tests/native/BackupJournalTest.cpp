// A run's backup read back wherever the run was ended: at each write of its journal, as a killed
// process ends (nothing after that line runs), the backup puts back every file and key the run had
// removed, byte for byte, and says what it had not reached. And a key's values cost the backup
// disk, never memory: they are read back one at a time, the large ones whole.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "BackupItems.h"
#include "FakeDialog.h"
#include "engine/backup/Journal.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/pipeline/WindowlessRun.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"
#include "platform/sim/SampleMachine.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

struct Killed {};  // where the process ends

constexpr wchar_t kUserKey[] = L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Kestrovan\\Pagevault";

using Bytes = std::vector<std::uint8_t>;
using Values = std::map<std::wstring, std::pair<std::uint32_t, Bytes>>;

// What a restore must give back: every file with its bytes, descriptor and attributes, every key
// with its values.
struct Snapshot {
  std::map<std::wstring, std::tuple<Bytes, std::wstring, std::uint32_t>> files;
  std::map<std::wstring, Values> keys;
};

Snapshot Take(sim::SimMachine& machine, const std::wstring& skipFolder) {
  Snapshot shot;
  for (const auto& path : machine.files.AllPaths())
    if (skipFolder.empty() || path.rfind(skipFolder, 0) != 0)
      shot.files[path] = {machine.files.ContentOf(path), machine.files.SecurityTextOf(path),
                          machine.files.GetAttributes(path)};
  for (RegRoot root : {RegRoot::LocalMachine, RegRoot::Users})
    for (const auto& path : machine.registry.AllPaths(root)) {
      Values& values = shot.keys[std::wstring(root == RegRoot::Users ? L"HKU\\" : L"HKLM\\") + path];
      for (const auto& [folded, value] : machine.registry.Find(root, path)->values) {
        std::uint32_t type = 0;
        Bytes data;
        sim::SimRegNode::RawOf(value, type, data);
        values[value.name] = {type, data};
      }
    }
  return shot;
}

// A user's own key grown as a user may grow it: many small values beside a large one.
void GrowUserKey(sim::SimMachine& machine, int smallValues, std::size_t largeBytes) {
  sim::SimRegNode* key = machine.registry.Find(RegRoot::Users, kUserKey);
  ASSERT_NE(key, nullptr);
  for (int i = 0; i < smallValues; ++i)
    key->SetRaw(L"Page" + std::to_wstring(i), 3, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
  Bytes large(largeBytes);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + 3);
  key->SetRaw(L"Thumbnails", 3, std::move(large));
}

// The sample PC cleaned with a backup, the process ended at journal write `killAt` (0: never).
struct KilledRun {
  explicit KilledRun(std::uint64_t killAt) {
    GrowUserKey(sample.machine, 20, 300000);
    for (const auto& path : sample.makerFiles)
      if (!sample.machine.files.Exists(path)) sample.machine.files.AddFile(path, Narrow(path));
    before = Take(sample.machine, L"");
    std::uint64_t writes = 0;
    // From the kill on nothing more reaches the journal; the run's guard catches each throw, so
    // what the run does after it is only its end steps, which change no file or key of the maker's.
    sample.machine.files.beforeAppend = [&writes, killAt] {
      if (killAt != 0 && ++writes >= killAt) throw Killed{};
      if (killAt == 0) ++writes;
    };
    channel.InitStatusChannel();
    CleanupContext ctx{os, run, channel};
    try {
      OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    } catch (const Killed&) {
    }
    killed = killAt != 0 && writes >= killAt;
    // The process is gone: Windows closes what it held open.
    run.Keeper.reset();
    sample.machine.files.beforeAppend = nullptr;
    journalWrites = writes;
  }

  // /restore of the run's backup, by a new process; its lines.
  std::wstring Restore() {
    RunState restore;
    StatusChannel restoreChannel;
    CleanupContext c{os, restore, restoreChannel};
    std::wstring text;
    RestoreWithoutWindow(c, run.Backup.folder, [&](const std::wstring& more) { text += more; });
    exitCode = RunExitCode(restore);
    return text;
  }

  sim::SampleMachine sample;
  Platform os = sample.machine.platform();
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
  Snapshot before;
  bool killed = false;
  std::uint64_t journalWrites = 0;
  int exitCode = -1;
};

}  // namespace

// Ended at every write of its journal (the intent of each file, folder, key and driver package and
// the outcomes in between), the run's backup gives back all it had removed: the machine's files and
// keys are then as before the run, the restore says what the run had not reached, and it fails
// nothing. Products and devices cannot be put back: the uninstallers' and the devices' own work is
// left out of the comparison.
TEST(BackupJournal, ARunEndedAtAnyWriteOfItsJournalLosesNothing) {
  const std::uint64_t writes = KilledRun(0).journalWrites;
  ASSERT_GT(writes, 40u);
  for (std::uint64_t killAt = 3; killAt <= writes; ++killAt) {  // 1 and 2: the journal's first line
    SCOPED_TRACE("ended at journal write " + std::to_string(killAt));
    KilledRun run(killAt);
    ASSERT_TRUE(run.killed);
    ASSERT_EQ(run.run.Backup.result, BackupResult::Made);
    const std::wstring text = run.Restore();
    if (killAt + 2 < writes) {
      EXPECT_NE(text.find(L"The run of this backup ended before it finished"), std::wstring::npos) << Narrow(text);
    }
    EXPECT_EQ(text.find(L" failed"), std::wstring::npos) << Narrow(text);
    EXPECT_EQ(text.find(L"Kept in the backup"), std::wstring::npos) << Narrow(text);
    const Snapshot after = Take(run.sample.machine, run.run.Backup.folder);
    for (const auto& [path, file] : run.before.files) {
      auto found = after.files.find(path);
      // A driver package is published again under a name Windows gives it.
      if (path.find(L"\\INF\\") != std::wstring::npos || path.find(L"\\DriverStore\\") != std::wstring::npos) continue;
      if (found == after.files.end()) {
        // Only what an uninstaller removes (the sample's products' own files) may be gone.
        EXPECT_TRUE(path.find(L"Drivers") != std::wstring::npos || path.find(L"KF110") != std::wstring::npos)
            << "missing: " << Narrow(path);
        continue;
      }
      EXPECT_EQ(found->second, file) << Narrow(path);
    }
    for (const auto& [path, values] : run.before.keys) {
      if (path.find(L"Kestrovan") == std::wstring::npos && path.find(L"Corvane") == std::wstring::npos) continue;
      auto found = after.keys.find(path);
      ASSERT_NE(found, after.keys.end()) << "missing key: " << Narrow(path);
      EXPECT_EQ(found->second, values) << Narrow(path);
    }
  }
}

// A finished run's backup of a key of many values beside a large one: the journal lists each value
// once, the small ones with their data, the large one's data is whole in the key's values file, and
// the restore gives the key back exactly; a last line cut short (the run ended while writing it) is
// no line. A key of small values only has no values file at all.
TEST(BackupJournal, AKeyOfManyValuesComesBackExactly) {
  KilledRun run(0);
  const BackupManifest kept = KeptIn(run.sample.machine.files, run.run.Backup.folder);
  EXPECT_TRUE(kept.finished);
  const BackupItem* key = nullptr;
  std::wstring places;
  for (const auto& item : kept.items) {
    if (EqualsNoCase(item.place, std::wstring(L"HKEY_USERS\\") + kUserKey)) key = &item;
    places += item.place + L"\n";
  }
  ASSERT_NE(key, nullptr) << Narrow(places);
  EXPECT_EQ(key->valueCount, 21u);
  EXPECT_EQ(run.sample.machine.files.ContentOf(run.run.Backup.folder + L"\\" + KeptValuesPath(key->number)).size(),
            300000u);
  std::size_t valuesFiles = 0;
  for (const auto& path : run.sample.machine.files.AllPaths())
    if (path.rfind(run.run.Backup.folder + L"\\values\\", 0) == 0) ++valuesFiles;
  EXPECT_EQ(valuesFiles, 1u);

  const std::wstring journalPath = run.run.Backup.folder + L"\\" + kBackupJournalName;
  Bytes journal = run.sample.machine.files.ContentOf(journalPath);
  journal.insert(journal.end(), {'{', '"', 'n', '"'});  // a write the process did not finish
  run.sample.machine.files.DeleteOneFile(journalPath);
  run.sample.machine.files.AddFile(journalPath, journal);
  const std::wstring text = run.Restore();
  EXPECT_EQ(run.exitCode, kExitCompleted) << Narrow(text);
  const Snapshot after = Take(run.sample.machine, run.run.Backup.folder);
  const std::wstring hku = std::wstring(L"HKU\\") + kUserKey;
  ASSERT_TRUE(after.keys.count(hku));
  EXPECT_EQ(after.keys.at(hku), run.before.keys.at(hku));
}

// What is not this program's journal is refused whole, before anything changes.
TEST(BackupJournal, RefusesWhatIsNotItsOwn) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string header = "{\"journal\":1,\"startedAt\":\"2026-12-16T01:00:00Z\",\"computer\":\"PC\"}\n";
  const std::string file =
      "{\"n\":1,\"kind\":\"file\",\"place\":\"C:\\\\Windows\\\\a.dll\",\"restorable\":true,\"size\":1,"
      "\"attributes\":32,\"created\":0,\"accessed\":0,\"written\":0,\"security\":\"\",\"file\":1}\n";
  const Case cases[] = {
      {"empty", ""},
      {"no header", file},
      {"another format", "{\"journal\":2,\"startedAt\":\"x\",\"computer\":\"y\"}\n"},
      {"not JSON", header + "{\"n\":1,\n"},
      {"a package's INF named by a path",
       header +
           "{\"n\":1,\"kind\":\"driver package\",\"place\":\"C:\\\\Windows\\\\INF\\\\oem1.inf\",\"restorable\":true,"
           "\"package\":1,\"inf\":\"..\\\\..\\\\x.inf\"}\n"},
      {"a number twice", header + file + file},
      {"an outcome of nothing", header + "{\"done\":4}\n"},
      {"a line after the end", header + "{\"end\":true}\n" + file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    machine.files.AddFile(L"C:\\j.jsonl", c.text);
    std::unique_ptr<IOpenEntry> journal;
    ASSERT_EQ(machine.files.OpenEntry(L"C:\\j.jsonl", EntryKind::File, EntryAccess::Query, journal), kErrorSuccess);
    BackupManifest read;
    std::wstring why;
    EXPECT_FALSE(ReadBackupJournal(*journal, read, why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace kdc::test
