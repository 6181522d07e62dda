// The simulated disk must be no kinder than Windows, or the engine's tests prove nothing.
#include <gtest/gtest.h>

#include "platform/sim/SimFileSystem.h"

namespace kdc::sim {

TEST(SimFileSystem, ListsLikeWindows) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\Maker\\b.txt");
  fs.AddFile(L"C:\\Maker\\A.dll");
  fs.AddFolder(L"C:\\Maker\\Sub");
  fs.AddFolder(L"C:\\Maker\\Name One");
  std::vector<FindEntry> out;
  ASSERT_TRUE(fs.FindEntries(L"c:\\maker\\*.*", out));
  std::vector<std::wstring> names;
  for (const auto& e : out) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"A.dll", L"b.txt", L"Name One", L"Sub"}));
  ASSERT_TRUE(fs.FindEntries(L"C:\\Maker\\name*", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, L"Name One");
  EXPECT_FALSE(fs.FindEntries(L"C:\\Maker\\Zed*", out));        // nothing matches
  EXPECT_FALSE(fs.FindEntries(L"C:\\Missing\\*.*", out));       // no folder
  EXPECT_FALSE(fs.FindEntries(L"C:\\Maker\\b.txt\\*.*", out));  // a file is no folder
  ASSERT_TRUE(fs.FindEntries(L"C:\\*.*", out));                 // a drive has no "." or ".."
  EXPECT_EQ(out[0].name, L"Maker");
  EXPECT_EQ(fs.counters.findEntries, 6u);
}

TEST(SimFileSystem, DeletionFollowsWindowsRules) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\M\\ro.txt", {}, kFileAttributeReadOnly);
  fs.AddFile(L"C:\\M\\open.txt");
  fs.SetInUse(L"C:\\M\\open.txt");
  fs.AddFile(L"C:\\M\\Full\\x.txt");
  fs.AddFolder(L"C:\\M\\Empty");
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\ro.txt"));
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\open.txt"));
  EXPECT_EQ(fs.lastError, kErrorSharingViolation);
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\Empty"));
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\Full"));
  EXPECT_EQ(fs.lastError, kErrorDirNotEmpty);
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\ro.txt"));
  // Opening for deletion meets what deletion meets; attributes are not guarded by sharing.
  fs.deniedDelete.insert(L"C:\\M\\Full\\x.txt");
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\open.txt", kDelete), kErrorSharingViolation);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\open.txt", kFileWriteAttributes), kErrorSuccess);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\full\\X.TXT", kDelete), kErrorAccessDenied);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\ro.txt", kDelete), kErrorSuccess);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\none.txt", kDelete), kErrorFileNotFound);
  fs.SetInUse(L"C:\\M\\Empty");
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\Empty"));
  EXPECT_EQ(fs.lastError, kErrorSharingViolation);
  fs.SetInUse(L"C:\\M\\Empty", false);
  EXPECT_TRUE(fs.RemoveEmptyFolder(L"C:\\M\\EMPTY\\"));  // a closing backslash names the folder
  EXPECT_TRUE(fs.SetAttributes(L"C:\\M\\ro.txt", kFileAttributeNormal));
  EXPECT_EQ(fs.AttributesOf(L"C:\\M\\ro.txt"), kFileAttributeNormal);
  EXPECT_TRUE(fs.DeleteOneFile(L"C:\\m\\RO.TXT"));
  EXPECT_EQ(fs.GetAttributes(L"C:\\M\\ro.txt"), kInvalidFileAttributes);
  EXPECT_EQ(fs.GetAttributes(L"C:\\M\\open.txt\\"),
            kInvalidFileAttributes);  // a closing backslash on a file finds nothing
  // Paths of 260 characters or more are never found.
  const std::wstring deep = L"C:\\M\\" + std::wstring(260, L'a');
  EXPECT_FALSE(fs.AddFile(deep) && fs.GetAttributes(deep) != kInvalidFileAttributes);
}

TEST(SimFileSystem, LinksAreFollowedThroughButRemovedAsThemselves) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\Precious\\data.bin", "keep");
  fs.AddFolderLink(L"C:\\Maker\\Link", L"C:\\Precious");
  EXPECT_EQ(fs.GetAttributes(L"C:\\Maker\\Link"), kFileAttributeDirectory | kFileAttributeReparsePoint);
  EXPECT_NE(fs.GetAttributes(L"C:\\Maker\\Link\\data.bin"), kInvalidFileAttributes);
  std::vector<FindEntry> out;
  ASSERT_TRUE(fs.FindEntries(L"C:\\Maker\\Link\\*.*", out));
  EXPECT_EQ(out.back().name, L"data.bin");
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\Maker\\Link"));
  EXPECT_TRUE(fs.SetAttributes(L"C:\\Maker\\Link", kFileAttributeNormal));
  EXPECT_TRUE(fs.RemoveEmptyFolder(L"C:\\Maker\\Link"));  // though its target is not empty
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Link"));
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\data.bin"));
}

TEST(SimFileSystem, AnOpenedEntryIsItselfAndTellsWhereItReallyIs) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\Precious\\Deep\\data.bin", "keep");
  fs.AddFile(L"C:\\Maker\\Own\\x.txt");
  fs.AddFile(L"C:\\Maker\\ro.txt", {}, kFileAttributeReadOnly);
  fs.AddFolderLink(L"C:\\Maker\\Link", L"C:\\Precious");
  std::unique_ptr<IOpenEntry> entry;
  std::wstring final;
  ASSERT_EQ(fs.OpenEntry(L"c:\\maker\\link\\DEEP\\data.bin", EntryKind::File, EntryAccess::Query, entry),
            kErrorSuccess);
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(final, L"C:\\Precious\\Deep\\data.bin");  // the link on the way resolved, names as on disk
  EXPECT_EQ(entry->Delete(), kErrorAccessDenied);     // opened to look only

  ASSERT_EQ(fs.OpenEntry(L"C:\\Maker\\Link", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(final, L"C:\\Maker\\Link");
  EXPECT_EQ(entry->Delete(), kErrorSuccess);  // the link goes as itself
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Link"));
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\Deep\\data.bin"));

  ASSERT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  EXPECT_EQ(entry->Delete(), kErrorDirNotEmpty);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::File, EntryAccess::Query, entry), kErrorAccessDenied);
  ASSERT_EQ(fs.OpenEntry(L"C:\\Maker\\ro.txt", EntryKind::File, EntryAccess::Delete, entry), kErrorSuccess);
  EXPECT_EQ(entry->Delete(), kErrorAccessDenied);
  fs.SetInUse(L"C:\\Maker\\Own\\x.txt");
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own\\x.txt", EntryKind::File, EntryAccess::Delete, entry),
            kErrorSharingViolation);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\None.txt", EntryKind::File, EntryAccess::Query, entry), kErrorFileNotFound);

  // A user replaces the folder they own by a link of the same name.
  ASSERT_TRUE(fs.ReplaceWithLink(L"C:\\Maker\\Own", L"C:\\Precious"));
  EXPECT_EQ(fs.AttributesOf(L"C:\\Maker\\Own"), kFileAttributeDirectory | kFileAttributeReparsePoint);
  EXPECT_TRUE(fs.Exists(L"C:\\Maker\\Own\\Deep\\data.bin"));
}

// A folder held without delete sharing cannot be renamed, deleted or swapped for a link by anyone
// else; emptied, it can still be made a link in place, and a file is then not found through it.
TEST(SimFileSystem, AHeldFolderStaysButAnEmptiedOneCanBecomeALinkWhereItStands) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\Precious\\a.txt", "keep");
  fs.AddFile(L"C:\\Maker\\Own\\a.txt");
  fs.AddFile(L"C:\\Maker\\Own\\ro.txt", {}, kFileAttributeReadOnly);
  fs.AddFolder(L"C:\\Maker\\Own\\Sub");
  std::unique_ptr<IOpenEntry> held, other;
  ASSERT_EQ(fs.HoldFolder(L"c:\\maker\\own", held), kErrorSuccess);
  EXPECT_TRUE(fs.IsHeld(L"C:\\Maker\\Own"));
  EXPECT_FALSE(fs.ReplaceWithLink(L"C:\\Maker\\Own", L"C:\\Precious"));
  EXPECT_EQ(fs.HoldFolder(L"C:\\Maker\\Own", other), kErrorSharingViolation);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Delete, other), kErrorSharingViolation);
  EXPECT_EQ(fs.TryOpen(L"C:\\Maker\\Own", kDelete), kErrorSharingViolation);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Query, other), kErrorSuccess);

  EXPECT_EQ(held->DeleteFileInside(L"Sub"), kErrorAccessDenied);  // a folder, as DeleteFileW refuses it
  EXPECT_EQ(held->DeleteFileInside(L"ro.txt"), kErrorAccessDenied);
  EXPECT_EQ(held->DeleteFileInside(L"none.txt"), kErrorFileNotFound);
  EXPECT_EQ(held->DeleteFileInside(L"A.TXT"), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Own\\a.txt"));

  EXPECT_FALSE(fs.MakeLinkInPlace(L"C:\\Maker\\Own", L"C:\\Precious"));  // not empty
  ASSERT_TRUE(fs.SetAttributes(L"C:\\Maker\\Own\\ro.txt", kFileAttributeNormal));
  ASSERT_TRUE(fs.DeleteOneFile(L"C:\\Maker\\Own\\ro.txt"));
  ASSERT_TRUE(fs.RemoveEmptyFolder(L"C:\\Maker\\Own\\Sub"));
  ASSERT_TRUE(fs.MakeLinkInPlace(L"C:\\Maker\\Own", L"C:\\Precious"));
  EXPECT_TRUE(fs.Exists(L"C:\\Maker\\Own\\a.txt"));                 // by path: the link leads there
  EXPECT_EQ(held->DeleteFileInside(L"a.txt"), kErrorFileNotFound);  // inside the folder held: nothing
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\a.txt"));
  EXPECT_EQ(held->Delete(), kErrorSuccess);  // the link as itself
  held.reset();
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Own"));
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\a.txt"));
}

TEST(SimFileSystem, AHardLinkIsOneFileUnderTwoNames) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\Precious\\data.bin", "keep");
  ASSERT_TRUE(fs.AddHardLink(L"C:\\Maker\\Name.bin", L"C:\\Precious\\data.bin"));
  EXPECT_EQ(fs.AttributesOf(L"C:\\Maker\\Name.bin"), kFileAttributeArchive);  // no reparse point
  std::unique_ptr<IOpenEntry> entry;
  std::wstring final;
  ASSERT_EQ(fs.OpenEntry(L"c:\\maker\\NAME.bin", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(final, L"C:\\Maker\\Name.bin");  // the name it was opened by, spelt as on disk
  ASSERT_TRUE(entry->SetAttributes(kFileAttributeHidden));
  EXPECT_EQ(fs.AttributesOf(L"C:\\Precious\\data.bin"), kFileAttributeHidden);  // one file object
  EXPECT_EQ(entry->Delete(), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Name.bin"));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(fs.ReadBytes(L"C:\\Precious\\data.bin", 0, 16, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
}

}  // namespace kdc::sim
