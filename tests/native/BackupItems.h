#pragma once
// A manifest item in one call, for the tests that write manifests by hand; and what a run's backup
// holds, read back from its journal whole, values included.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/backup/Journal.h"
#include "engine/backup/Manifest.h"
#include "platform/sim/SimFileSystem.h"

namespace kdc::test {

inline BackupItem Item(BackupItemKind kind, std::wstring place, std::wstring stored = {}, std::wstring name = {}) {
  BackupItem item;
  item.kind = kind;
  item.place = std::move(place);
  item.stored = std::move(stored);
  item.name = std::move(name);
  return item;
}

// The items of the backup in folder as its journal lists them, each key with its values.
inline BackupManifest KeptIn(sim::SimFileSystem& fs, const std::wstring& folder) {
  BackupManifest kept;
  std::unique_ptr<IOpenEntry> journal;
  std::wstring why;
  EXPECT_EQ(fs.OpenEntry(folder + L"\\" + kBackupJournalName, EntryKind::File, EntryAccess::Query, journal),
            kErrorSuccess);
  if (!journal) return kept;
  EXPECT_TRUE(ReadBackupJournal(*journal, kept, why)) << std::string(why.begin(), why.end());
  for (BackupItem& item : kept.items) {
    if (item.kind != BackupItemKind::RegistryKey || !item.valueCount) continue;
    // A key of small values only has no values file: its journal lines hold them.
    std::unique_ptr<IOpenEntry> data;
    fs.OpenEntry(folder + L"\\" + KeptValuesPath(item.number), EntryKind::File, EntryAccess::Query, data);
    EXPECT_EQ(ForEachKeptValue(*journal, data.get(), item,
                               [&item](const BackedUpValue& value) {
                                 item.values.push_back(value);
                                 return kErrorSuccess;
                               }),
              kErrorSuccess);
  }
  return kept;
}

}  // namespace kdc::test
