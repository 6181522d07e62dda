// Removal on a real file system under Wine: a tree, a read-only file, the registration tool reaching
// a real COM server, and a planted tool that must never run.
#include <gtest/gtest.h>

#include <cstdio>

#include "FileTestSupport.h"
#include "RealRunFixture.h"
#include "engine/formats/PeExports.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/FolderTree.h"
#include "platform/preview/PreviewPlatform.h"

namespace kdc::test {

TEST(Win32FileRemoval, RemovesARealTreeAndReportsWhatStays) {
  RealRunFixture r;
  const std::wstring base = TempFolder(L"kdc-tree");
  ASSERT_TRUE(WriteFile(base + L"\\a.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\Sub\\b.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\Sub\\Deeper\\c.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\ro.txt", "x", FILE_ATTRIBUTE_READONLY));

  FileList list = ListFolderTree(r.os.files, base, {}, WalkedLibraries::MayUnregister);
  list.Add(base, kFolder);
  EXPECT_EQ(ListText(list), base + L"\\a.txt\n" + base + L"\\ro.txt\n" + base + L"\\Sub\\b.txt\n" + base +
                                L"\\Sub\\Deeper\\c.txt\n" + base + L"\\Sub\\Deeper=\n" + base + L"\\Sub=\n" + base +
                                L"=\n")
      << Narrow(ListText(list));
  list.Add(base + L"\\never-there.txt");
  RemoveTargets(r.ctx, L"", list);

  EXPECT_TRUE(Exists(base + L"\\ro.txt"));  // read-only files are not forced
  EXPECT_FALSE(Exists(base + L"\\Sub"));
  EXPECT_FALSE(Exists(base + L"\\a.txt"));
  EXPECT_EQ(r.run.DoneCount, 5);
  EXPECT_EQ(r.run.ErrorCount, 2);  // ro.txt and the folder that still holds it
  const std::wstring text = r.Text();
  EXPECT_NE(text.find(L"Deleting " + base + L"\\ro.txt failed!\r\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"Deleting " + base + L" failed!\r\n"), std::wstring::npos);
  EXPECT_EQ(text.find(L"never-there"), std::wstring::npos);

  SetFileAttributesW((base + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW((base + L"\\ro.txt").c_str());
  RemoveDirectoryW(base.c_str());
}

// The pending operations Windows (and Wine) keep for the next start, as one text.
std::wstring PendingRenames() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return {};
  DWORD bytes = 0;
  std::wstring text;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
    text.resize(bytes / sizeof(wchar_t));
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                     &bytes);
    for (auto& c : text)
      if (c == L'\0') c = L'|';
  }
  RegCloseKey(key);
  return text;
}

TEST(Win32FileRemoval, FileHeldOpenIsLeftForTheRestartAndThenItsFolder) {
  RealRunFixture r;
  const std::wstring base = TempFolder(L"kdc-in-use");
  const std::wstring file = base + L"\\KF110.ds";
  ASSERT_TRUE(WriteFile(file));
  // What an imaging program does with a TWAIN source: open, without sharing deletion.
  win32::UniqueFileHandle held(
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
  FileList list;
  list.Add(file);
  list.Add(base, kFolder);
  RemoveTargets(r.ctx, L"", list);

  EXPECT_TRUE(Exists(file));
  const std::wstring text = r.Text();
  EXPECT_NE(text.find(file + L" will be deleted when Windows restarts.\r\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(base + L" will be deleted when Windows restarts.\r\n"), std::wstring::npos) << Narrow(text);
  EXPECT_EQ(r.run.ErrorCount, 0);
  EXPECT_TRUE(r.run.RestartRequired);
  // Wine, like Windows, records them for the next start: the file, then its folder.
  const std::wstring pending = PendingRenames();
  const auto fileAt = pending.find(file + L"|"), folderAt = pending.find(base + L"|");
  EXPECT_NE(fileAt, std::wstring::npos) << Narrow(pending);
  EXPECT_NE(folderAt, std::wstring::npos) << Narrow(pending);
  EXPECT_LT(fileAt, folderAt);

  held.reset();
  DeleteFileW(file.c_str());
  RemoveDirectoryW(base.c_str());
}

// A library loaded in a process: Windows refuses its deletion with STATUS_CANNOT_DELETE, which
// Win32 calls report as plain access denied. The file system tells it apart, so the file counts as
// in use and waits for the restart with its folder, by either way of the removal pass.
TEST(Win32FileRemoval, ALoadedLibraryIsInUseAndWaitsForTheRestart) {
  RealRunFixture r;
  const std::wstring folder = TempFolder(L"kdc-loaded");
  const std::wstring library = folder + L"\\Loaded.dll", second = folder + L"\\Second.dll";
  ASSERT_TRUE(MakeFolder(folder));
  for (const auto& copy : {library, second})
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\beside_exe_dll.dll").c_str(), copy.c_str(), FALSE));
  HMODULE loaded = LoadLibraryW(library.c_str()), loadedSecond = LoadLibraryW(second.c_str());
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loadedSecond, nullptr);

  std::unique_ptr<IOpenEntry> entry;
  ASSERT_EQ(r.os.files.OpenEntry(library, EntryKind::File, EntryAccess::Delete, entry), kErrorSuccess);
  EXPECT_EQ(entry->Delete(), kStatusCannotDelete);
  entry.reset();
  ASSERT_TRUE(Exists(library));

  FileList list;
  list.Add(library);
  list.Add(second);
  list.Add(folder, kFolder);
  RemoveTargets(r.ctx, L"", list);
  const std::wstring text = r.Text();
  for (const auto& path : {library, second, folder}) {
    EXPECT_TRUE(Exists(path)) << Narrow(path);
    EXPECT_NE(text.find(path + L" will be deleted when Windows restarts.\r\n"), std::wstring::npos) << Narrow(text);
  }
  EXPECT_EQ(r.run.ErrorCount, 0);

  FreeLibrary(loaded);
  FreeLibrary(loadedSecond);
  for (const auto& path : {library, second}) DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

// Copies of a program named like the registration tool, beside this test and in the current folder:
// where a search for "regsvr32" looks before the system folder.
struct PlantedTools {
  PlantedTools() {
    cwd = TempFolder(L"kdc-cwd");
    MakeFolder(cwd);
    for (const std::wstring& folder : {ExeFolder(), cwd}) {
      const std::wstring copy = folder + L"\\regsvr32.exe";
      if (CopyFileW((ExeFolder() + L"\\planted_tool.exe").c_str(), copy.c_str(), FALSE)) copies.push_back(copy);
    }
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(cwd.c_str());
  }
  ~PlantedTools() {
    SetCurrentDirectoryW(previous);
    for (const auto& copy : copies) {
      DeleteFileW(copy.c_str());
      DeleteFileW((copy + L".ran").c_str());
    }
    RemoveDirectoryW(cwd.c_str());
  }
  std::wstring cwd;
  std::vector<std::wstring> copies;
  wchar_t previous[MAX_PATH] = {};
};

// In a folder below Program Files: only where no ordinary user can plant a library is one loaded.
TEST(Win32FileRemoval, UnregistersARealComServerWithTheSystemTool) {
  RealRunFixture r;
  std::wstring programFiles;
  ASSERT_TRUE(GetShellFolder(r.os.folders, ShellFolder::ProgramFiles, programFiles));
  const std::wstring folder = programFiles + L"\\kdc-com";
  const std::wstring server = folder + L"\\Server.dll";
  ASSERT_TRUE(MakeFolder(folder));
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\com_server_dll.dll").c_str(), server.c_str(), FALSE));
  ASSERT_TRUE(WriteFile(folder + L"\\NotALibrary.dll", "MZ but nothing more"));
  PlantedTools planted;
  ASSERT_EQ(planted.copies.size(), 2u);

  // The export table says "COM server" without the file being loaded.
  const FileList list = ListFolderTree(r.os.files, folder, {}, WalkedLibraries::MayUnregister);
  EXPECT_EQ(ListText(list), folder + L"\\NotALibrary.dll\n" + server + L"*\n") << Narrow(ListText(list));
  EXPECT_EQ(GetModuleHandleW(L"Server.dll"), nullptr);

  RemoveTargets(r.ctx, L"", list);
  EXPECT_TRUE(Exists(server + L".unregistered")) << "regsvr32 /u did not reach DllUnregisterServer";
  EXPECT_FALSE(Exists(server));
  EXPECT_EQ(r.run.DoneCount, 2);
  for (const auto& copy : planted.copies) EXPECT_FALSE(Exists(copy + L".ran")) << Narrow(copy) << " was started";

  DeleteFileW((server + L".unregistered").c_str());
  RemoveDirectoryW(folder.c_str());
}

// Taking ownership runs no tool: the entry is opened past its permissions with backup intent and
// the privileges enabled for the open, and where a token lacks them its owner and DACL are set
// through handles on the entry alone. Wine keeps no descriptors, so what is checked here is that
// each open and reopen works on a real file system, and that a reopen never reaches another file
// since put at the path (Wine reopens by path; Windows reopens the file object itself).
TEST(Win32FileRemoval, ATakeOverGoesThroughTheEntrysOwnHandles) {
  RealRunFixture r;
  std::wstring programFiles;
  ASSERT_TRUE(GetShellFolder(r.os.folders, ShellFolder::ProgramFiles, programFiles));
  const std::wstring folder = programFiles + L"\\kdc-takeover";
  const std::wstring file = folder + L"\\KF110.ds", moved = folder + L"\\moved.ds";
  ASSERT_TRUE(WriteFile(file, "first"));
  std::unique_ptr<IOpenEntry> owner, permissions, taken;
  ASSERT_EQ(r.os.files.OpenEntry(file, EntryKind::File, EntryAccess::Ownership, owner), kErrorSuccess);
  std::wstring original;
  ASSERT_TRUE(owner->SecurityText(original));
  EXPECT_EQ(owner->SetSecurityText(L"O:BA"), kErrorSuccess);
  ASSERT_EQ(owner->Reopen(EntryKind::File, EntryAccess::Permissions, permissions), kErrorSuccess);
  EXPECT_EQ(permissions->SetSecurityText(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)"), kErrorSuccess);
  ASSERT_EQ(permissions->Reopen(EntryKind::File, EntryAccess::TakeOver, taken), kErrorSuccess);
  EXPECT_EQ(taken->SetSecurityText(original), kErrorSuccess);
  EXPECT_EQ(taken->Delete(), kErrorSuccess);
  owner.reset(), permissions.reset(), taken.reset();
  EXPECT_FALSE(Exists(file));

  // The file moves away and another takes its name: a reopen reaches the one it was opened on, or none.
  ASSERT_TRUE(WriteFile(file, "first"));
  std::unique_ptr<IOpenEntry> looked, again;
  ASSERT_EQ(r.os.files.OpenEntry(file, EntryKind::File, EntryAccess::Query, looked), kErrorSuccess);
  ASSERT_TRUE(MoveFileW(file.c_str(), moved.c_str()));
  ASSERT_TRUE(WriteFile(file, "second"));
  const Win32Error reopened = looked->Reopen(EntryKind::File, EntryAccess::TakeOver, again);
  if (reopened == kErrorSuccess)
    EXPECT_EQ(again->Delete(), kErrorSuccess);
  else
    EXPECT_EQ(reopened, kErrorNotTheListedEntry);
  looked.reset(), again.reset();
  EXPECT_TRUE(Exists(file)) << "the file put at the path was reached";

  // The whole entry through the removal pass: a listed file and its folder, both taken over.
  DeleteFileW(moved.c_str());
  FileList list;
  list.Add(file, kTakeOwnership);
  list.Add(folder, RemoveOptions{.TakeOwnership = true, .IsFolder = true});
  RemoveTargets(r.ctx, L"", list);
  EXPECT_FALSE(Exists(folder)) << Narrow(r.Text());
  EXPECT_EQ(r.run.DoneCount, 2);
  EXPECT_EQ(r.run.ErrorCount, 0);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(Win32FileRemoval, ExportReaderOnTheRunningWidthsOwnLibraries) {
  RealRunFixture r;
  const std::wstring server = ExeFolder() + L"\\com_server_dll.dll";
  EXPECT_TRUE(ExportsDllUnregisterServer(r.os.files, server));
  EXPECT_TRUE(DllExportsName(r.os.files, server, kRunningWidth, "DllRegisterServer"));
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // A system library that is no COM server, and a program.
  EXPECT_FALSE(ExportsDllUnregisterServer(r.os.files, std::wstring(system) + L"\\kernel32.dll"));
  EXPECT_FALSE(ExportsDllUnregisterServer(r.os.files, ExeFolder() + L"\\planted_tool.exe"));
}

// The open that deletion makes meets a file another handle holds without sharing deletion, as
// DeleteFileW does; it changes nothing. A preview through the real machine foresees that failure.
TEST(Win32FileRemoval, TryOpenAndAPreviewMeetAFileInUse) {
  RealRunFixture r;
  const std::wstring folder = TempFolder(L"kdc-inuse");
  const std::wstring held = folder + L"\\held.txt", loose = folder + L"\\loose.txt";
  ASSERT_TRUE(WriteFile(held));
  ASSERT_TRUE(WriteFile(loose));
  win32::UniqueFileHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);

  IFileSystem& files = r.os.files;
  EXPECT_EQ(files.TryOpen(held, kDelete), static_cast<Win32Error>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(held.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(files.TryOpen(held, kFileWriteAttributes), kErrorSuccess);  // sharing guards no attributes
  EXPECT_EQ(files.TryOpen(loose, kDelete), kErrorSuccess);
  EXPECT_EQ(files.TryOpen(folder, kDelete), kErrorSuccess);
  EXPECT_EQ(files.TryOpen(folder + L"\\missing.txt", kDelete), static_cast<Win32Error>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Exists(loose));
  EXPECT_TRUE(Exists(folder));

  PreviewPlatform whatIf(r.os);
  Platform os = whatIf.platform();
  r.run.Preview = true;
  CleanupContext ctx{os, r.run, r.channel};
  FileList list;
  list.Add(held);
  list.Add(loose);
  list.Add(folder, kFolder);
  RemoveTargets(ctx, L"", list);
  // The file in use (outside a user's folders) and then its folder are foreseen for the restart.
  const std::wstring text = r.Text();
  EXPECT_EQ(text, L"Would delete " + held + L"\r\nWould delete " + held + L" when Windows restarts.\r\nWould delete " +
                      loose + L"\r\nWould delete " + folder + L"\r\nWould delete " + folder +
                      L" when Windows restarts.\r\n")
      << Narrow(text);
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(loose));

  holder.reset();
  DeleteFileW(held.c_str());
  DeleteFileW(loose.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace kdc::test

namespace kdc::test {

// A folder named after a Windows library makes its name a model code, and the catalogue then lists
// the system folder's library of that name with take-ownership and unregistration. Wine answers
// SfcIsFileProtected with FALSE and names the running user as every file's owner; the name alone
// keeps it here.
TEST(Win32FileRemoval, AWindowsLibraryListedAsAModelsIsKept) {
  RealRunFixture r;
  std::wstring system;
  ASSERT_TRUE(GetSystemFolder(r.os.folders, system));
  const std::wstring kernel32 = system + L"\\kernel32.dll";
  ASSERT_TRUE(Exists(kernel32));
  FileList list;
  list.Add(kernel32, kUnregisterAndTakeOwnership);
  RemoveTargets(r.ctx, L"", list);
  EXPECT_TRUE(Exists(kernel32));
  EXPECT_EQ(r.Text(), L"Kept " + kernel32 + L": it belongs to Windows.\r\n");
  EXPECT_EQ(r.run.DoneCount + r.run.ErrorCount, 0);
  EXPECT_FALSE(r.run.RestartRequired);
}

// A real descriptor read through the seam. Wine keeps no permissions (every entry reads back one
// default descriptor owned by the running user), so here only the reading is shown: the owner, the
// access-allowed entries and the account's own SID, which must agree; what they decide is tested
// on the simulated machine.
TEST(Win32FileSecurity, ReadsTheOwnerAndTheAllowedEntriesOfAnEntry) {
  RealRunFixture r;
  const std::wstring folder = TempFolder(L"kdc-security");
  ASSERT_TRUE(WriteFile(folder + L"\\a.txt"));
  std::wstring account;
  ASSERT_TRUE(r.os.processes.AccountSid(account));
  EXPECT_EQ(account.rfind(L"S-1-5-", 0), 0u) << Narrow(account);
  for (const std::wstring& path : {folder, folder + L"\\a.txt"}) {
    EntrySecurity security;
    ASSERT_EQ(r.os.files.ReadSecurity(path, security), 0u) << Narrow(path);
    EXPECT_EQ(security.ownerSid, account);
    EXPECT_TRUE(security.hasDacl);
    ASSERT_FALSE(security.allowed.empty());
    for (const auto& entry : security.allowed) {
      EXPECT_EQ(entry.sid.rfind(L"S-1-", 0), 0u) << Narrow(entry.sid);
      EXPECT_NE(entry.mask, 0u);
      std::printf("%s allows %s 0x%08x%s\n", Narrow(path).c_str(), Narrow(entry.sid).c_str(),
                  static_cast<unsigned>(entry.mask), entry.inheritOnly ? " (inherit only)" : "");
    }
  }
  EntrySecurity none;
  const Win32Error missing = r.os.files.ReadSecurity(folder + L"\\missing.txt", none);
  EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) << missing;
  DeleteFileW((folder + L"\\a.txt").c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace kdc::test
