// The simulated disk must be no kinder than Windows, or the engine's tests prove nothing.
#include <gtest/gtest.h>

#include "platform/sim/SimDriverStore.h"
#include "platform/sim/SimFileSystem.h"

namespace kdc::sim {

// The listing is expected in an order that ignores case and mixes files with folders. A sort by
// character code would put Name One and Sub ahead of b.txt.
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
  // The second search replaces the six entries left in out instead of adding to them, and the
  // pattern leaves out "." and "..", so one entry remains.
  ASSERT_TRUE(fs.FindEntries(L"C:\\Maker\\name*", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, L"Name One");
  EXPECT_FALSE(fs.FindEntries(L"C:\\Maker\\Zed*", out));        // nothing matches
  EXPECT_FALSE(fs.FindEntries(L"C:\\Missing\\*.*", out));       // no folder
  EXPECT_FALSE(fs.FindEntries(L"C:\\Maker\\b.txt\\*.*", out));  // a file is no folder
  ASSERT_TRUE(fs.FindEntries(L"C:\\*.*", out));                 // a drive has no "." or ".."
  EXPECT_EQ(out[0].name, L"Maker");
  // Failed searches count too: three calls above found something and three did not.
  EXPECT_EQ(fs.counters.findEntries, 6u);
}

// Backup intent with the privileges enabled passes an entry's DACL as Windows lets it pass: the
// backup privilege reading, the restore privilege every write and deletion, the take-ownership
// privilege WRITE_OWNER alone; a token without them meets the DACL.
TEST(SimFileSystem, PrivilegedOpensPassTheDaclOnlyWithThePrivilegesTheyNeed) {
  // The order of these tokens is the column order of the arrays in Expected, so a token added or
  // moved here needs the same change there.
  struct Token {
    const char* what;
    bool backup, restore, takeOwnership;
  } tokens[] = {
      {"an elevated administrator's", true, true, true},
      {"without the restore privilege", true, false, true},
      {"without the backup privilege", false, true, true},
      {"with none of them", false, false, false},
  };
  // Delete stays refused even with all three privileges held. TakeOver on the file that refuses
  // deletion needs the restore privilege, so the first and third tokens pass; on the file that
  // refuses every access it needs the backup privilege as well, which leaves the first. Ownership
  // on that second file fails for the third token, which may take ownership but lacks the backup
  // privilege.
  struct Expected {
    EntryAccess access;
    // Granted on an entry whose DACL refuses deletion / every access, for each token above.
    bool deleteDenied[4], allDenied[4];
  } expected[] = {
      {EntryAccess::Delete, {false, false, false, false}, {false, false, false, false}},
      {EntryAccess::TakeOver, {true, false, true, false}, {true, false, false, false}},
      {EntryAccess::Ownership, {true, true, true, false}, {true, true, false, false}},
  };
  for (std::size_t t = 0; t < std::size(tokens); ++t) {
    for (const auto& e : expected) {
      // A new disk for each pair of token and access keeps descriptors, privileges and open
      // handles of one case out of the next.
      SimFileSystem fs;
      fs.AddFile(L"C:\\M\\d.dll");
      fs.AddFile(L"C:\\M\\a.dll");
      // Windows lets an entry's owner read and change its DACL whatever the DACL says. With SYSTEM
      // as owner, the caller cannot get in that way and blur what the privileges do.
      fs.SetSecurityText(L"C:\\M\\d.dll", L"O:SY");
      fs.SetSecurityText(L"C:\\M\\a.dll", L"O:SY");
      fs.deniedDelete.insert(L"C:\\M\\d.dll");
      fs.deniedOpen.insert(L"C:\\M\\a.dll");
      fs.backupPrivilegeHeld = tokens[t].backup;
      fs.restorePrivilegeHeld = tokens[t].restore;
      fs.takeOwnershipPrivilegeHeld = tokens[t].takeOwnership;
      // Declared after fs, so the handle is destroyed before the disk it was opened on.
      std::unique_ptr<IOpenEntry> entry;
      EXPECT_EQ(fs.OpenEntry(L"C:\\M\\d.dll", EntryKind::File, e.access, entry) == kErrorSuccess, e.deleteDenied[t])
          << tokens[t].what << " " << int(e.access);
      EXPECT_EQ(fs.OpenEntry(L"C:\\M\\a.dll", EntryKind::File, e.access, entry) == kErrorSuccess, e.allDenied[t])
          << tokens[t].what << " " << int(e.access);
    }
  }
}

// Through a handle: the owner set where the token allows it (another than the caller or its
// groups needs the restore privilege), and then the DACL decides what the caller may do.
TEST(SimFileSystem, ADescriptorSetThroughAHandleDecidesWhatFollows) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\M\\a.dll");
  // The DACL gives administrators read access alone, and P keeps inherited entries out. Neither
  // WRITE_DAC nor DELETE comes from it, so each later step must earn its access.
  fs.SetSecurityText(L"C:\\M\\a.dll", L"O:SYD:P(A;;FR;;;BA)");
  fs.deniedDelete.insert(L"C:\\M\\a.dll");
  fs.restorePrivilegeHeld = fs.backupPrivilegeHeld = false;
  std::unique_ptr<IOpenEntry> owner, permissions, deleting;
  ASSERT_EQ(fs.OpenEntry(L"C:\\M\\a.dll", EntryKind::File, EntryAccess::Ownership, owner), kErrorSuccess);
  EXPECT_EQ(owner->SetSecurityText(L"D:P(A;;FA;;;BA)"), kErrorAccessDenied);  // no WRITE_DAC on it
  // The same Reopen is tried before and after the change of owner. It fails here because FR holds
  // no WRITE_DAC, and succeeds below because an owner may change the DACL.
  EXPECT_EQ(owner->Reopen(EntryKind::File, EntryAccess::Permissions, permissions), kErrorAccessDenied);
  EXPECT_EQ(owner->SetSecurityText(L"O:BA"), kErrorSuccess);
  ASSERT_EQ(owner->Reopen(EntryKind::File, EntryAccess::Permissions, permissions), kErrorSuccess);
  // Owning the file does not give DELETE. The new DACL set on the next line does, and it also
  // overrides the earlier entry in deniedDelete.
  EXPECT_EQ(permissions->Reopen(EntryKind::File, EntryAccess::Delete, deleting), kErrorAccessDenied);
  EXPECT_EQ(permissions->SetSecurityText(L"D:P(A;;FA;;;BA)"), kErrorSuccess);
  ASSERT_EQ(permissions->Reopen(EntryKind::File, EntryAccess::Delete, deleting), kErrorSuccess);
  // SYSTEM is neither the caller nor one of its groups, and the restore privilege was switched off
  // above, so the open WRITE_OWNER handle is not enough.
  EXPECT_EQ(owner->SetSecurityText(L"O:SY"), kErrorInvalidOwner);
  EXPECT_EQ(deleting->Delete(), kErrorSuccess);
}

TEST(SimFileSystem, DeletionFollowsWindowsRules) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\M\\ro.txt", {}, kFileAttributeReadOnly);
  fs.AddFile(L"C:\\M\\open.txt");
  fs.SetInUse(L"C:\\M\\open.txt");
  fs.AddFile(L"C:\\M\\Full\\x.txt");
  fs.AddFolder(L"C:\\M\\Empty");
  // The read-only attribute stops the deletion itself, while opening the same file for kDelete
  // further down succeeds. A successful TryOpen is therefore no promise that the file can be
  // deleted.
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\ro.txt"));
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\open.txt"));
  EXPECT_EQ(fs.lastError, kErrorSharingViolation);
  // Each call refuses the other's kind: DeleteOneFile takes no folder, even an empty one, and
  // RemoveEmptyFolder below takes no file.
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\Empty"));
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\Full"));
  EXPECT_EQ(fs.lastError, kErrorDirNotEmpty);
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\ro.txt"));
  // Opening for deletion meets what deletion meets; attributes are not guarded by sharing.
  fs.deniedDelete.insert(L"C:\\M\\Full\\x.txt");
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\open.txt", kDelete), kErrorSharingViolation);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\open.txt", kFileWriteAttributes), kErrorSuccess);
  // The path is spelt in other case than the entry in deniedDelete, so this also checks that the
  // refusal is looked up without regard to case.
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\full\\X.TXT", kDelete), kErrorAccessDenied);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\ro.txt", kDelete), kErrorSuccess);
  EXPECT_EQ(fs.TryOpen(L"C:\\M\\none.txt", kDelete), kErrorFileNotFound);
  fs.SetInUse(L"C:\\M\\Empty");
  EXPECT_FALSE(fs.RemoveEmptyFolder(L"C:\\M\\Empty"));
  EXPECT_EQ(fs.lastError, kErrorSharingViolation);
  fs.SetInUse(L"C:\\M\\Empty", false);
  EXPECT_TRUE(fs.RemoveEmptyFolder(L"C:\\M\\EMPTY\\"));  // a closing backslash names the folder
  // With the read-only attribute cleared, the deletion that failed at the start goes through.
  EXPECT_TRUE(fs.SetAttributes(L"C:\\M\\ro.txt", kFileAttributeNormal));
  EXPECT_EQ(fs.AttributesOf(L"C:\\M\\ro.txt"), kFileAttributeNormal);
  EXPECT_TRUE(fs.DeleteOneFile(L"C:\\m\\RO.TXT"));
  EXPECT_EQ(fs.GetAttributes(L"C:\\M\\ro.txt"), kInvalidFileAttributes);
  EXPECT_EQ(fs.GetAttributes(L"C:\\M\\open.txt\\"),
            kInvalidFileAttributes);  // a closing backslash on a file finds nothing
  // Paths of 260 characters or more are never found.
  const std::wstring deep = L"C:\\M\\" + std::wstring(260, L'a');
  // The name is 260 characters long, which makes the whole path 265. The disk may refuse to add
  // the file or fail to find it afterwards; either outcome passes.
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
  // The entries sort with "." and ".." first, so the one real file behind the link is the last.
  EXPECT_EQ(out.back().name, L"data.bin");
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\Maker\\Link"));
  // Setting plain attributes must not turn the link into an ordinary folder. If it did, the
  // removal below would no longer be that of a link.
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

  // Opening the link's own path gives the link, whereas the open above passed through it to the
  // target. That difference keeps Delete away from what lies in Precious.
  ASSERT_EQ(fs.OpenEntry(L"C:\\Maker\\Link", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(final, L"C:\\Maker\\Link");
  EXPECT_EQ(entry->Delete(), kErrorSuccess);  // the link goes as itself
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Link"));
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\Deep\\data.bin"));

  // Whether the folder is empty is judged at Delete, not at the open, so callers must handle
  // kErrorDirNotEmpty even after a successful open.
  ASSERT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  EXPECT_EQ(entry->Delete(), kErrorDirNotEmpty);
  // Asking for a file where a folder stands is refused as access denied, not reported as a missing
  // file.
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
  // A hold excludes a second hold as well as opens for deletion, while an open for Query is still
  // let in below. Code that needs the folder twice must pass the held entry along or release it
  // first.
  EXPECT_EQ(fs.HoldFolder(L"C:\\Maker\\Own", other), kErrorSharingViolation);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Delete, other), kErrorSharingViolation);
  EXPECT_EQ(fs.TryOpen(L"C:\\Maker\\Own", kDelete), kErrorSharingViolation);
  EXPECT_EQ(fs.OpenEntry(L"C:\\Maker\\Own", EntryKind::Folder, EntryAccess::Query, other), kErrorSuccess);

  EXPECT_EQ(held->DeleteFileInside(L"Sub"), kErrorAccessDenied);  // a folder, as DeleteFileW refuses it
  EXPECT_EQ(held->DeleteFileInside(L"ro.txt"), kErrorAccessDenied);
  EXPECT_EQ(held->DeleteFileInside(L"none.txt"), kErrorFileNotFound);
  // The name is matched without regard to case, and it is deleted through the held handle rather
  // than by the folder's path.
  EXPECT_EQ(held->DeleteFileInside(L"A.TXT"), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Own\\a.txt"));

  EXPECT_FALSE(fs.MakeLinkInPlace(L"C:\\Maker\\Own", L"C:\\Precious"));  // not empty
  // The hold guards the folder itself, not what is in it: its contents can still be deleted by
  // path, which is how it gets emptied for the link.
  ASSERT_TRUE(fs.SetAttributes(L"C:\\Maker\\Own\\ro.txt", kFileAttributeNormal));
  ASSERT_TRUE(fs.DeleteOneFile(L"C:\\Maker\\Own\\ro.txt"));
  ASSERT_TRUE(fs.RemoveEmptyFolder(L"C:\\Maker\\Own\\Sub"));
  ASSERT_TRUE(fs.MakeLinkInPlace(L"C:\\Maker\\Own", L"C:\\Precious"));
  EXPECT_TRUE(fs.Exists(L"C:\\Maker\\Own\\a.txt"));                 // by path: the link leads there
  EXPECT_EQ(held->DeleteFileInside(L"a.txt"), kErrorFileNotFound);  // inside the folder held: nothing
  EXPECT_TRUE(fs.Exists(L"C:\\Precious\\a.txt"));
  EXPECT_EQ(held->Delete(), kErrorSuccess);  // the link as itself
  // Windows may keep a deleted entry's name until its last handle closes, so the hold is dropped
  // before the path is checked.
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
  // Kind Folder opens a file too, whereas kind File refuses a folder. A caller that must have a
  // folder has to check the attributes after the open.
  ASSERT_EQ(fs.OpenEntry(L"c:\\maker\\NAME.bin", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(final, L"C:\\Maker\\Name.bin");  // the name it was opened by, spelt as on disk
  ASSERT_TRUE(entry->SetAttributes(kFileAttributeHidden));
  EXPECT_EQ(fs.AttributesOf(L"C:\\Precious\\data.bin"), kFileAttributeHidden);  // one file object
  // Deletion takes away one name. The content stays as long as another name leads to it, which the
  // read below confirms.
  EXPECT_EQ(entry->Delete(), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(L"C:\\Maker\\Name.bin"));
  std::vector<std::uint8_t> bytes;
  // Sixteen bytes are asked for and the file has four; the read succeeds with just those four.
  ASSERT_TRUE(fs.ReadBytes(L"C:\\Precious\\data.bin", 0, 16, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
}

// What a run keeps goes into a folder it made itself, held, with a descriptor for administrators only.
std::unique_ptr<IOpenEntry> MadeFolder(SimFileSystem& fs, const std::wstring& parent, const std::wstring& name) {
  // The hold on the parent ends when the function returns, and the caller keeps the hold on the
  // new folder. EXPECT is used because ASSERT cannot stand in a function that returns a value, so
  // after a failure the result may be null.
  std::unique_ptr<IOpenEntry> above, made;
  EXPECT_EQ(fs.HoldFolder(parent, above), kErrorSuccess);
  EXPECT_EQ(above->CreateFolderInside(name, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", made), kErrorSuccess);
  return made;
}

TEST(SimFileSystem, AMoveKeepsTheEntryAndACopyInheritsTheFolder) {
  SimFileSystem fs;
  fs.AddFolder(L"C:\\Keep");
  const std::string bytes = "bytes of a";
  fs.AddFile(L"C:\\M\\a.dll", std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
             kFileAttributeArchive | kFileAttributeHidden);
  // The users' entry is what tells a move from a copy later: the moved file must still have it and
  // the copied one must not.
  fs.SetSecurity(L"C:\\M\\a.dll", SimFileSystem::UsersMayChange());
  fs.SetTimes(L"C:\\M\\a.dll", 11, 22, 33);
  fs.AddFile(L"D:\\M\\b.dll", "bytes of b");
  fs.SetSecurity(L"D:\\M\\b.dll", SimFileSystem::UsersMayChange());
  // Adding the file also creates its parent Made. The attempt to make "made" below then meets an
  // existing folder, since case makes no difference, and must fail rather than adopt it.
  fs.AddFile(L"C:\\Keep\\Made\\taken");  // planted before the folder is made
  {
    // The inner scope releases the hold on Keep. MadeFolder holds Keep again straight after, and a
    // second hold at the same time would be a sharing violation.
    std::unique_ptr<IOpenEntry> above, made;
    ASSERT_EQ(fs.HoldFolder(L"C:\\Keep", above), kErrorSuccess);
    EXPECT_EQ(above->CreateFolderInside(L"made", L"", made), kErrorAlreadyExists);
  }
  auto keep = MadeFolder(fs, L"C:\\Keep", L"Run");
  EntrySecurity security;
  ASSERT_EQ(fs.ReadSecurity(L"C:\\Keep\\Run", security), kErrorSuccess);
  EXPECT_EQ(security.allowed.size(), 2u);  // SYSTEM and the administrators, nothing inherited

  std::unique_ptr<IOpenEntry> a, b, query;
  ASSERT_EQ(fs.OpenEntry(L"C:\\M\\a.dll", EntryKind::File, EntryAccess::Delete, a), kErrorSuccess);
  EntryInfo info;
  std::wstring text;
  ASSERT_TRUE(a->Info(info) && a->SecurityText(text));
  EXPECT_EQ(info.attributes, kFileAttributeArchive | kFileAttributeHidden);
  EXPECT_EQ(info.written, 33u);
  EXPECT_EQ(info.size, 10u);
  EXPECT_NE(text.find(L"S-1-5-32-545"), std::wstring::npos);  // the users' entry is in the text
  ASSERT_EQ(a->MoveInto(*keep, L"1"), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(L"C:\\M\\a.dll"));
  EXPECT_EQ(fs.ContentOf(L"C:\\Keep\\Run\\1"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(fs.AttributesOf(L"C:\\Keep\\Run\\1"), kFileAttributeArchive | kFileAttributeHidden);
  EXPECT_EQ(fs.SecurityTextOf(L"C:\\Keep\\Run\\1"), text);  // a rename keeps its own descriptor
  // The open handle follows the file to its new place, so FinalPath gives the new path and not the
  // one it was opened by.
  std::wstring moved;
  ASSERT_TRUE(a->FinalPath(moved));
  EXPECT_EQ(moved, L"C:\\Keep\\Run\\1");

  ASSERT_EQ(fs.OpenEntry(L"D:\\M\\b.dll", EntryKind::File, EntryAccess::Delete, b), kErrorSuccess);
  EXPECT_EQ(b->MoveInto(*keep, L"2"), kErrorNotSameDevice);
  // The name 1 is already taken in the folder, yet the answer is still the different drive: that
  // check comes before the one for the name.
  EXPECT_EQ(b->MoveInto(*keep, L"1"), kErrorNotSameDevice);
  ASSERT_EQ(fs.OpenEntry(L"C:\\Keep\\Run\\1", EntryKind::File, EntryAccess::Query, query), kErrorSuccess);
  EXPECT_EQ(query->MoveInto(*keep, L"3"), kErrorAccessDenied);  // a rename needs DELETE
  EXPECT_EQ(b->CopyInto(*keep, L"1"), kErrorAlreadyExists);
  // The file has 10 bytes and 5 are free. The copy must fail and leave no partial file under the
  // name, so that the same copy can succeed once there is room.
  fs.freeBytes[L"C:"] = 5;
  EXPECT_EQ(b->CopyInto(*keep, L"2"), kErrorDiskFull);
  EXPECT_FALSE(fs.Exists(L"C:\\Keep\\Run\\2"));
  fs.freeBytes[L"C:"] = 100;
  ASSERT_EQ(b->CopyInto(*keep, L"2"), kErrorSuccess);
  std::uint64_t free = 0;
  // The path need not exist, as its drive decides the answer: 100 bytes free less the 10 just
  // copied leaves 90.
  EXPECT_TRUE(fs.FreeBytes(L"c:\\anything", free));
  EXPECT_EQ(free, 90u);
  EXPECT_EQ(fs.ContentOf(L"C:\\Keep\\Run\\2"), fs.ContentOf(L"D:\\M\\b.dll"));
  ASSERT_EQ(fs.ReadSecurity(L"C:\\Keep\\Run\\2", security), kErrorSuccess);
  for (const auto& entry : security.allowed) EXPECT_NE(entry.sid, L"S-1-5-32-545");  // the copy is the folder's
  EXPECT_TRUE(fs.FreeBytes(L"D:\\M", free));
  EXPECT_FALSE(fs.FreeBytes(L"Q:\\", free));  // no such drive
}

TEST(SimFileSystem, OpensInsideAHeldFolderAreRelativeAndPutBackNeedsChangeAccess) {
  SimFileSystem fs;
  fs.AddFile(L"C:\\M\\f.txt", "x");
  fs.AddFile(L"C:\\Elsewhere\\g.txt");
  fs.AddFolderLink(L"C:\\M\\Link", L"C:\\Elsewhere");
  std::unique_ptr<IOpenEntry> folder, file, link, other;
  ASSERT_EQ(fs.HoldFolder(L"C:\\M", folder), kErrorSuccess);
  // The link counts as a folder, so kind File is refused instead of being led on to the target.
  EXPECT_EQ(folder->OpenInside(L"Link", EntryKind::File, EntryAccess::Delete, link), kErrorAccessDenied);
  ASSERT_EQ(folder->OpenInside(L"link", EntryKind::Folder, EntryAccess::Query, link), kErrorSuccess);
  std::uint32_t attributes = 0;
  ASSERT_TRUE(link->Attributes(attributes));
  EXPECT_TRUE(attributes & kFileAttributeReparsePoint);  // the link itself, not its target
  // Writing through the opened link must not reach its target. The next line makes sure that
  // nothing appeared in Elsewhere.
  EXPECT_EQ(link->WriteNewFileInside(L"planted", {1}), kErrorPathNotFound);
  EXPECT_FALSE(fs.Exists(L"C:\\Elsewhere\\planted"));
  // The file g.txt does exist, so it is the path that is refused: a name that climbs out of the
  // held folder is invalid.
  EXPECT_EQ(folder->OpenInside(L"..\\Elsewhere\\g.txt", EntryKind::File, EntryAccess::Query, other),
            kErrorInvalidParameter);

  ASSERT_EQ(folder->OpenInside(L"F.TXT", EntryKind::File, EntryAccess::Query, file), kErrorSuccess);
  EXPECT_FALSE(fs.DeleteOneFile(L"C:\\M\\f.txt"));  // while it is open no one else deletes it
  EXPECT_EQ(fs.lastError, kErrorSharingViolation);
  EXPECT_FALSE(file->SetInfo({kFileAttributeReadOnly, 1, 2, 3}));
  EXPECT_EQ(file->SetSecurityText(L"D:P(A;;FA;;;BA)"), kErrorAccessDenied);
  // The Query handle is closed before the file is opened for Change, because such an open does not
  // share even with Query, as the sharing violation below shows.
  file.reset();
  ASSERT_EQ(folder->OpenInside(L"f.txt", EntryKind::File, EntryAccess::Change, file), kErrorSuccess);
  EXPECT_EQ(folder->OpenInside(L"f.txt", EntryKind::File, EntryAccess::Query, other), kErrorSharingViolation);
  // The file becomes read-only here, yet the same handle still changes the descriptor below: its
  // rights were settled when it was opened.
  ASSERT_TRUE(file->SetInfo({kFileAttributeReadOnly, 0, 0, 44}));
  EXPECT_EQ(file->SetSecurityText(L"not a descriptor"), kErrorInvalidParameter);
  ASSERT_EQ(file->SetSecurityText(L"O:SYD:P(A;;FA;;;SY)(A;;FR;;;BU)"), kErrorSuccess);
  EntryInfo info;
  ASSERT_TRUE(file->Info(info));
  EXPECT_EQ(info.attributes, kFileAttributeReadOnly);
  EXPECT_EQ(info.written, 44u);
  EntrySecurity security;
  ASSERT_EQ(fs.ReadSecurity(L"C:\\M\\f.txt", security), kErrorSuccess);
  EXPECT_EQ(security.ownerSid, L"S-1-5-18");
  ASSERT_EQ(security.allowed.size(), 2u);
  // This is the mask that FR expands to, so the rights are kept as bits and not as the letters
  // given.
  EXPECT_EQ(security.allowed[1].mask, 0x120089u);
  // The descriptor reads back with full SIDs in place of SY and BU. Compare it with text read from
  // the disk, not with the text that was set.
  EXPECT_EQ(fs.SecurityTextOf(L"C:\\M\\f.txt"), L"O:S-1-5-18D:P(A;;FA;;;S-1-5-18)(A;;FR;;;S-1-5-32-545)");
  // Writing a new file does not replace one that is there, whatever its content.
  EXPECT_EQ(folder->WriteNewFileInside(L"f.txt", {1}), kErrorAlreadyExists);
}

TEST(SimDriverStore, APackageAddedAgainIsPublishedUnderTheNextFreeName) {
  SimFileSystem fs;
  SimFolders folders(true);
  SimDriverStore store(fs, folders);
  store.Add(L"oem0.inf", L"scan.inf", L"Maker", {L"USB\\VID_1"});
  // Taken while the package is still in the store, because the path is needed again after the
  // package has been uninstalled.
  const std::wstring storeFolder = store.StoreFolder(*store.Find(L"oem0.inf"));
  EXPECT_TRUE(fs.Exists(storeFolder + L"\\scan.inf"));
  fs.AddFile(L"C:\\Kept\\drivers\\1\\other.inf", "[Version]");
  // The driver file lies beside the INF, and adding the package must bring it into the store too,
  // though the call names the INF alone.
  fs.AddFile(L"C:\\Kept\\drivers\\1\\other.sys", "driver");
  std::wstring published, storePath;
  // The name oem0.inf is taken, so the package is published as oem1.inf. The INF's own name,
  // other.inf, plays no part in that, and the full path comes back.
  ASSERT_EQ(store.AddDriverPackage(L"C:\\Kept\\drivers\\1\\other.inf", published), kErrorSuccess);
  EXPECT_EQ(published, L"C:\\Windows\\INF\\oem1.inf");
  EXPECT_EQ(fs.ContentOf(published), fs.ContentOf(L"C:\\Kept\\drivers\\1\\other.inf"));
  ASSERT_TRUE(store.DriverStoreLocation(published, storePath));
  EXPECT_TRUE(fs.Exists(storePath));
  // Cutting the store path at its last backslash gives the package's store folder, where the
  // copied driver is looked for.
  EXPECT_EQ(fs.ContentOf(storePath.substr(0, storePath.rfind(L'\\')) + L"\\other.sys"),
            fs.ContentOf(L"C:\\Kept\\drivers\\1\\other.sys"));
  bool reboot = false;
  ASSERT_EQ(store.DiUninstallDriverW(L"C:\\Windows\\INF\\oem0.inf", reboot), kErrorSuccess);
  EXPECT_FALSE(fs.Exists(storeFolder));  // its store copy goes with it
  EXPECT_EQ(store.AddDriverPackage(L"C:\\Kept\\none.inf", published), kErrorFileNotFound);
}

}  // namespace kdc::sim
