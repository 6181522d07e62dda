// A whole run under Wine over a maker's folder that holds a link to data elsewhere: the walk must
// name the link and never enter it. Wine shows a Linux directory symbolic link inside drive_c as a
// folder with FILE_ATTRIBUTE_REPARSE_POINT; the link is made by running the Linux ln, since Wine's
// CreateSymbolicLinkW makes nothing.
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "RealRunFixture.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/Catalogue.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

using wintest::UnixName;

bool LinuxSymlink(const std::wstring& target, const std::wstring& link) {
  const std::string from = UnixName(target), to = UnixName(link);
  if (from.empty() || to.empty()) return false;
  std::wstring command =
      L"/bin/ln -s \"" + std::wstring(from.begin(), from.end()) + L"\" \"" + std::wstring(to.begin(), to.end()) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  win32::UniqueProcessInformation info;
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      info.put()))
    return false;
  WaitForSingleObject(info.get().hProcess, 30000);
  info.reset();
  return (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct NoControls : IRunControls {
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
};

}  // namespace

TEST(Win32FolderLinks, AWholeRunLeavesTheLinkTargetIntact) {
  RealRunFixture r;
  std::wstring localAppData;
  ASSERT_TRUE(GetShellFolder(r.os.folders, ShellFolder::LocalAppData, localAppData));
  const std::wstring data = localAppData + L"\\Kestrovan\\TWAIN";
  const std::wstring precious = TempFolder(L"kdc-precious");
  ASSERT_TRUE(WriteFile(precious + L"\\keep.txt"));
  ASSERT_TRUE(WriteFile(precious + L"\\Deep\\keep.dll"));
  ASSERT_TRUE(WriteFile(data + L"\\own.txt"));
  ASSERT_TRUE(MakeFolder(data + L"\\Sub"));
  if (!LinuxSymlink(precious, data + L"\\Link") || !LinuxSymlink(precious + L"\\Deep", data + L"\\Sub\\Inner"))
    GTEST_SKIP() << "no Linux side to make a directory symbolic link";

  NoControls controls;
  OnProceed(r.ctx, &r.window, controls, [](std::function<void()> body) {
    body();
    return true;
  });

  EXPECT_TRUE(Exists(precious + L"\\keep.txt"));
  EXPECT_TRUE(Exists(precious + L"\\Deep\\keep.dll"));
  EXPECT_FALSE(Exists(data + L"\\own.txt"));
  const std::wstring text = r.Text();
  EXPECT_NE(text.find(L"Deleting " + data + L"\\Link...\r\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"Deleting " + data + L"\\Sub\\Inner...\r\n"), std::wstring::npos);
  EXPECT_EQ(text.find(L"\\Link\\"), std::wstring::npos) << "the walk entered the link";
  EXPECT_EQ(text.find(L"\\Inner\\"), std::wstring::npos) << "the walk entered the link";
  // Windows removes the link itself with RemoveDirectoryW; Wine refuses to, so the links (and the
  // folders holding them) are reported as failed here rather than gone.
}

// What an ordinary user can do in a folder of their own below ProgramData: name a folder like a
// marked entry ("A+Z" beside a link "AZ"), plant a COM server, and swap a listed folder for a link
// while the run waits between listing and deleting. Wine resolves a link on the way in the final
// path as Windows does, so the check sees the swap. Wine does not honour FILE_FLAG_OPEN_REPARSE_POINT:
// a link is opened through to its target, so the link's own entry fails here (the check refuses
// it) where Windows deletes the link itself; the simulated machine tests that part. Without the
// check, Wine's handle deletion of such an entry removes an empty target folder.
TEST(Win32FolderLinks, UserMadeNamesPlantedLibrariesAndALinkSwappedInAfterListing) {
  RealRunFixture r;
  std::wstring programData;
  ASSERT_TRUE(GetShellFolder(r.os.folders, ShellFolder::CommonAppData, programData));
  const std::wstring data = programData + L"\\Kestrovan\\CorvaneX";
  const std::wstring precious = TempFolder(L"kdc-precious-swap");
  ASSERT_TRUE(WriteFile(precious + L"\\a.txt"));
  ASSERT_TRUE(MakeFolder(precious + L"\\Empty"));
  ASSERT_TRUE(WriteFile(data + L"\\own.txt"));
  ASSERT_TRUE(WriteFile(data + L"\\A+Z\\a.txt"));
  ASSERT_TRUE(WriteFile(data + L"\\Sub\\a.txt"));
  ASSERT_TRUE(MakeFolder(data + L"\\Sub\\Empty"));
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\com_server_dll.dll").c_str(), (data + L"\\Server.dll").c_str(), FALSE));
  if (!LinuxSymlink(precious, data + L"\\AZ")) GTEST_SKIP() << "no Linux side to make a directory symbolic link";

  const FileList list = BuildProgramDataFileList(r.ctx, programData);
  for (const auto& entry : list.entries) EXPECT_FALSE(entry.options.Unregister) << Narrow(entry.path);
  // The swap: the user's folder goes elsewhere and a link of its name leads to the precious folder.
  ASSERT_TRUE(MoveFileW((data + L"\\Sub").c_str(), TempFolder(L"kdc-sub-moved").c_str()));
  ASSERT_TRUE(LinuxSymlink(precious, data + L"\\Sub"));
  // A link made from the Linux side can take a moment to show in Wine on a loaded machine; until it
  // does, the run sees no Sub at all and says nothing of it.
  auto linkShows = [&] {
    const DWORD attributes = GetFileAttributesW((data + L"\\Sub").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  for (int i = 0; i < 100 && !linkShows(); ++i) Sleep(50);
  RemoveTargets(r.ctx, L"", list);

  EXPECT_TRUE(Exists(precious + L"\\a.txt"));
  EXPECT_TRUE(Exists(precious + L"\\Empty"));
  EXPECT_FALSE(Exists(data + L"\\own.txt"));
  EXPECT_FALSE(Exists(data + L"\\A+Z"));
  EXPECT_FALSE(Exists(data + L"\\Server.dll"));
  EXPECT_FALSE(Exists(data + L"\\Server.dll.unregistered")) << "a planted library was loaded";
  const std::wstring text = r.Text();
  EXPECT_NE(text.find(L"Deleting " + data + L"\\Sub\\a.txt failed!\r\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"Deleting " + data + L"\\Sub\\Empty failed!\r\n"), std::wstring::npos);
}

// A hard link carries no reparse point and its final path is its own: opened as a folder it must
// still show itself a file, so that the pass refuses it before clearing attributes it shares with
// the other name; deleted as a file, only its own name goes.
TEST(Win32FolderLinks, AHardLinkShowsItselfAFileAndGoesAsANameOnly) {
  RealRunFixture r;
  const std::wstring precious = TempFolder(L"kdc-precious-hard") + L"\\locked.txt";
  const std::wstring maker = TempFolder(L"kdc-maker-hard");
  ASSERT_TRUE(MakeFolder(maker));
  ASSERT_TRUE(WriteFile(precious));
  ASSERT_TRUE(MakeFolder(maker));
  ASSERT_TRUE(SetFileAttributesW(precious.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CreateHardLinkW((maker + L"\\Sub").c_str(), precious.c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW((maker + L"\\planted.txt").c_str(), precious.c_str(), nullptr));

  std::unique_ptr<IOpenEntry> entry;
  ASSERT_EQ(r.os.files.OpenEntry(maker + L"\\Sub", EntryKind::Folder, EntryAccess::Delete, entry), kErrorSuccess);
  std::wstring final;
  ASSERT_TRUE(entry->FinalPath(final));
  EXPECT_EQ(ToUpperAscii(final), ToUpperAscii(maker + L"\\Sub"));
  std::uint32_t attributes = 0;
  ASSERT_TRUE(entry->Attributes(attributes));
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  entry.reset();

  FileList list;
  list.Add(maker + L"\\planted.txt");
  list.Add(maker + L"\\Sub", kFolder);
  RemoveTargets(r.ctx, L"", list);
  EXPECT_FALSE(Exists(maker + L"\\planted.txt"));
  EXPECT_TRUE(Exists(maker + L"\\Sub"));
  EXPECT_TRUE(Exists(precious));
  EXPECT_EQ(GetFileAttributesW(precious.c_str()) & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// The removal pass holds a folder and deletes the files listed in it by name inside it (a relative
// open that deletes on close, as DeleteFileW's does); what that open answers is what the pass
// reports, so its errors must be DeleteFileW's. Wine does not refuse the rename of a folder held
// without delete sharing as Windows does; the simulated machine shows the pass does not rely on it.
TEST(Win32FolderLinks, FilesInsideAHeldFolderGoByNameWithDeleteFileErrors) {
  RealRunFixture r;
  const std::wstring folder = TempFolder(L"kdc-held");
  ASSERT_TRUE(WriteFile(folder + L"\\a.txt"));
  ASSERT_TRUE(WriteFile(folder + L"\\ro.txt", "x", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFile(folder + L"\\open.txt"));
  ASSERT_TRUE(WriteFile(folder + L"\\pinned.txt"));
  ASSERT_TRUE(WriteFile(folder + L"\\Sub\\x.txt"));
  ASSERT_TRUE(WriteFile(folder + L"\\Sub\\y.txt"));
  HANDLE open =
      CreateFileW((folder + L"\\open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);

  std::unique_ptr<IOpenEntry> held;
  ASSERT_EQ(r.os.files.HoldFolder(folder, held), kErrorSuccess);
  std::wstring final;
  ASSERT_TRUE(held->FinalPath(final));
  EXPECT_EQ(ToUpperAscii(final), ToUpperAscii(folder));
  EXPECT_EQ(held->DeleteFileInside(L"A.TXT"), kErrorSuccess);
  EXPECT_FALSE(Exists(folder + L"\\a.txt"));
  EXPECT_EQ(held->DeleteFileInside(L"none.txt"), kErrorFileNotFound);
  EXPECT_EQ(held->DeleteFileInside(L"ro.txt"), kStatusCannotDelete);  // DeleteFileW: access denied
  EXPECT_EQ(held->DeleteFileInside(L"Sub"), kErrorAccessDenied);
  EXPECT_EQ(held->DeleteFileInside(L"open.txt"), kErrorSharingViolation);
  for (const wchar_t* name : {L"\\ro.txt", L"\\Sub", L"\\open.txt"}) EXPECT_TRUE(Exists(folder + name)) << Narrow(name);
  CloseHandle(open);
  EXPECT_EQ(held->DeleteFileInside(L"open.txt"), kErrorSuccess);
  // Pinned: no one else can delete it (so the folder cannot be emptied); the pin deletes it.
  std::unique_ptr<IOpenEntry> pin;
  ASSERT_EQ(held->OpenFileInside(L"pinned.txt", pin), kErrorSuccess);
  ASSERT_TRUE(pin->FinalPath(final));  // the pass checks it before it relies on the pin
  EXPECT_EQ(ToUpperAscii(final), ToUpperAscii(folder + L"\\pinned.txt"));
  EXPECT_FALSE(DeleteFileW((folder + L"\\pinned.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(pin->Delete(), kErrorSuccess);
  pin.reset();
  EXPECT_FALSE(Exists(folder + L"\\pinned.txt"));

  // The whole pass over the folder: the rest goes, Sub's files inside it and Sub through the handle
  // it held.
  ASSERT_TRUE(SetFileAttributesW((folder + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  held.reset();
  FileList list;
  list.Add(folder + L"\\ro.txt");
  list.Add(folder + L"\\Sub\\x.txt");
  list.Add(folder + L"\\Sub\\none.txt");
  list.Add(folder + L"\\Sub\\y.txt");
  list.Add(folder + L"\\Sub", kFolder);
  list.Add(folder, kFolder);
  RemoveTargets(r.ctx, L"", list);
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(r.run.DoneCount, 5);
  EXPECT_EQ(r.run.ErrorCount, 0);
}

}  // namespace kdc::test
