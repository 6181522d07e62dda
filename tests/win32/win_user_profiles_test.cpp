// A second user's profile under Wine: listed from ProfileList, its AppData cleaned, and its hive,
// which Windows has not loaded, loaded from its file, cleaned and unloaded. Wine loads only its own
// registry text format (a file RegSaveKeyW wrote in this prefix) and writes no deletion back to the
// file on unload, so the deletions are checked through the run's lines and while the hive is loaded.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>

#include "FileTestSupport.h"
#include "RealRunFixture.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/stages/RegistryCleanup.h"
#include "engine/targets/UserProfiles.h"
#include "helpers/WinTestUtil.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

const std::wstring kAlice = L"S-1-5-21-1-2-3-1001";
const std::wstring kAliceFolder = L"C:\\users\\alice";
const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
const std::wstring kOwnHive = L"KestrovanCleaner_" + kAlice;

// RegSaveKeyW needs SeBackupPrivilege, which an administrator holds but has not enabled.
bool EnableBackupPrivilege() {
  win32::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) return false;
  TOKEN_PRIVILEGES wanted = {1, {}};
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  return LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &wanted.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token.get(), FALSE, &wanted, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
}

// alice's hive file, as Wine writes hives: the maker's keys made in a scratch key and saved from it.
bool WriteAlicesHive(const std::wstring& file) {
  const std::wstring scratch = L"SOFTWARE\\KdcHiveScratch";
  DeleteTree(HKEY_LOCAL_MACHINE, scratch);
  if (!CreateKey(HKEY_LOCAL_MACHINE, scratch + L"\\SOFTWARE\\Kestrovan\\Tapwise 4.0\\Settings") ||
      !CreateKey(HKEY_LOCAL_MACHINE, scratch + L"\\SOFTWARE\\Kestrovan\\Keep") ||
      !CreateKey(HKEY_LOCAL_MACHINE, scratch + L"\\SOFTWARE\\Corvane\\Flicker 2") ||
      !CreateKey(HKEY_LOCAL_MACHINE,
                 scratch + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                 L"Local AppData", L"%USERPROFILE%\\AppData\\Local", REG_EXPAND_SZ))
    return false;
  win32::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, scratch.c_str(), 0, KEY_READ, key.put())) return false;
  DeleteFileW(file.c_str());
  const bool saved = EnableBackupPrivilege() && RegSaveKeyW(key.get(), file.c_str(), nullptr) == ERROR_SUCCESS;
  key.reset();
  DeleteTree(HKEY_LOCAL_MACHINE, scratch);
  return saved;
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct NoControls : IRunControls {
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
};

}  // namespace

TEST(Win32UserProfiles, ASecondProfileIsCleanedWithItsHiveLoadedFromItsFileAndUnloaded) {
  const std::wstring local = kAliceFolder + L"\\AppData\\Local";
  // Where Windows puts an old program's copy of what it wrote to the maker's folder in this process's
  // Program Files (the one a 32-bit Windows has, and one of a 64-bit Windows' two).
  wchar_t programFiles[MAX_PATH] = {};
  ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles), S_OK);
  const std::wstring store = local + L"\\VirtualStore\\" + std::wstring(programFiles).substr(3) + L"\\Kestrovan";
  ASSERT_TRUE(WriteFile(local + L"\\Kestrovan\\TWAIN\\KF110.ds"));
  ASSERT_TRUE(WriteFile(kAliceFolder + L"\\AppData\\Roaming\\Kestrovan\\Tapwise 4\\settings.ini"));
  ASSERT_TRUE(WriteFile(store + L"\\KF110\\scan.ini"));
  ASSERT_TRUE(MakeFolder(kAliceFolder));
  ASSERT_TRUE(WriteAlicesHive(kAliceFolder + L"\\NTUSER.DAT"));
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, kProfileList + kAlice, 0, L"ProfileImagePath",
                        L"%SystemDrive%\\users\\alice", REG_EXPAND_SZ));
  ASSERT_FALSE(KeyExists(HKEY_USERS, kAlice));  // Windows has not loaded it: alice is not signed in

  RealRunFixture r;
  NoControls controls;
  OnProceed(r.ctx, &r.window, controls, [](std::function<void()> body) {
    body();
    return true;
  });
  const auto lines = r.Lines();

  const auto cleaning = std::find_if(lines.begin(), lines.end(), [](const std::wstring& line) {
    return line.rfind(L"Cleaning the profile of ", 0) == 0 &&
           line.find(L" (C:\\users\\alice)...") != std::wstring::npos;
  });
  EXPECT_NE(cleaning, lines.end());
  for (const std::wstring& path :
       {local + L"\\Kestrovan\\TWAIN", kAliceFolder + L"\\AppData\\Roaming\\Kestrovan\\Tapwise 4", store}) {
    EXPECT_FALSE(Exists(path)) << std::string(path.begin(), path.end());
    EXPECT_TRUE(HasLine(lines, L"Deleting " + path + L"...")) << std::string(path.begin(), path.end());
  }
  EXPECT_TRUE(
      HasLine(lines, L"Deleting registry key: HKEY_USERS\\" + kOwnHive + L"\\SOFTWARE\\Kestrovan\\Tapwise 4.0"));
  EXPECT_TRUE(HasLine(lines, L"Deleting registry key: Flicker 2"));
  EXPECT_FALSE(KeyExists(HKEY_USERS, kOwnHive));  // unloaded again
  EXPECT_TRUE(Exists(kAliceFolder + L"\\NTUSER.DAT"));
  // The check after the run loads the file again and, as Wine wrote no deletion back, finds the keys
  // there: the run's closing line is not looked at here.
  DeleteTree(HKEY_LOCAL_MACHINE, kProfileList + kAlice);
}

// The seam's hive calls alone: a hive file is loaded and unloaded, and one reached through a link or
// with a second name is refused before anything is loaded.
TEST(Win32UserProfiles, LoadsAndUnloadsAHiveFileAndRefusesALink) {
  const std::wstring folder = TempFolder(L"kdc-hive");
  const std::wstring file = folder + L"\\NTUSER.DAT";
  ASSERT_TRUE(MakeFolder(folder));
  ASSERT_TRUE(WriteAlicesHive(file));
  RealRunFixture r;
  IRegistry& registry = r.os.registry;
  ASSERT_EQ(registry.LoadHive(kOwnHive, file), kErrorSuccess);
  // Wine 8 unloads even with a key open (Windows refuses); the simulated machine holds to that.
  EXPECT_TRUE(KeyExists(HKEY_USERS, kOwnHive + L"\\SOFTWARE\\Kestrovan\\Keep"));
  EXPECT_EQ(registry.UnloadHive(kOwnHive), kErrorSuccess);
  EXPECT_FALSE(KeyExists(HKEY_USERS, kOwnHive));

  // A second name could be another user's file: neither name is loaded.
  const std::wstring second = folder + L"\\second.dat";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), file.c_str(), nullptr));
  EXPECT_EQ(registry.LoadHive(kOwnHive, second), kErrorReachedThroughLink);
  EXPECT_EQ(registry.LoadHive(kOwnHive, file), kErrorReachedThroughLink);
  ASSERT_TRUE(DeleteFileW(second.c_str()));

  const std::wstring linked = folder + L"\\linked.dat";
  if (!wintest::LinuxSymlink(file, linked)) GTEST_SKIP() << "no Linux side to make a symbolic link";
  EXPECT_EQ(registry.LoadHive(kOwnHive, linked), kErrorReachedThroughLink);
  EXPECT_FALSE(KeyExists(HKEY_USERS, kOwnHive));
}

TEST(Win32UserProfiles, NamesAccountsAndThisComputer) {
  RealRunFixture r;
  std::wstring own, name;
  ASSERT_TRUE(r.os.processes.AccountSid(own));
  EXPECT_TRUE(r.os.processes.AccountName(own, name));
  EXPECT_FALSE(name.empty());
  EXPECT_FALSE(r.os.processes.AccountName(L"S-1-5-21-9-9-9-4242", name));
  const auto names = r.os.processes.ComputerNames();
  ASSERT_FALSE(names.empty());
  wchar_t computer[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  EXPECT_NE(std::find_if(names.begin(), names.end(), [&](const auto& n) { return EqualsNoCase(n, computer); }),
            names.end());
  // \\<this PC>\C$ is never taken for a share of another computer.
  EXPECT_FALSE(IsOtherComputerShare(std::wstring(L"\\\\") + computer + L"\\C$\\Windows", names));
}

}  // namespace kdc::test
