// Removal on a real file system under Wine: a tree, a read-only file, the registration tool reaching
// a real COM server, and a planted tool that must never run.
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "engine/PeExports.h"
#include "engine/TargetCatalogue.h"

namespace kdc::test {

TEST(Win32FileRemoval, RemovesARealTreeAndReportsWhatStays) {
  Win32Run r;
  const std::wstring base = TempFolder(L"kdc-tree");
  ASSERT_TRUE(WriteFile(base + L"\\a.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\Sub\\b.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\Sub\\Deeper\\c.txt"));
  ASSERT_TRUE(WriteFile(base + L"\\ro.txt", "x", FILE_ATTRIBUTE_READONLY));

  FileList list = ListFolderTree(r.os.files, base, {}, WalkedLibraries::MayUnregister);
  list.Add(base, kFolder);
  EXPECT_EQ(ListText(list), base + L"\\a.txt\n" + base + L"\\ro.txt\n" + base + L"\\Sub\\b.txt\n" + base +
                      L"\\Sub\\Deeper\\c.txt\n" + base + L"\\Sub\\Deeper=\n" + base + L"\\Sub=\n" + base + L"=\n")
      << Narrow(ListText(list));
  list.Add(base + L"\\never-there.txt");
  RemoveTargets(r.ctx, &r.window, L"", list);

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

TEST(Win32FileRemoval, UnregistersARealComServerWithTheSystemTool) {
  Win32Run r;
  const std::wstring folder = TempFolder(L"kdc-com");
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

  RemoveTargets(r.ctx, &r.window, L"", list);
  EXPECT_TRUE(Exists(server + L".unregistered")) << "regsvr32 /u did not reach DllUnregisterServer";
  EXPECT_FALSE(Exists(server));
  EXPECT_EQ(r.run.DoneCount, 2);
  for (const auto& copy : planted.copies) EXPECT_FALSE(Exists(copy + L".ran")) << Narrow(copy) << " was started";

  DeleteFileW((server + L".unregistered").c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(Win32FileRemoval, ExportReaderOnTheRunningWidthsOwnLibraries) {
  Win32Run r;
  const std::wstring server = ExeFolder() + L"\\com_server_dll.dll";
  EXPECT_TRUE(ExportsDllUnregisterServer(r.os.files, server));
  EXPECT_TRUE(DllExportsName(r.os.files, server, kRunningWidth, "DllRegisterServer"));
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // A system library that is no COM server, and a program.
  EXPECT_FALSE(ExportsDllUnregisterServer(r.os.files, std::wstring(system) + L"\\kernel32.dll"));
  EXPECT_FALSE(ExportsDllUnregisterServer(r.os.files, ExeFolder() + L"\\planted_tool.exe"));
}

}  // namespace kdc::test
