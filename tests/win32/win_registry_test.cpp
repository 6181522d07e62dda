// Registry cleanup and the product listing on real registry trees: both views of the machine and
// the user hives of HKEY_USERS, as a native-width (64-bit) process sees them.
#include <gtest/gtest.h>

#include <thread>

#include "RealRunFixture.h"
#include "engine/backup/RepairMarks.h"
#include "engine/safety/FolderTrust.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/RegistryCleanup.h"
#include "tests/contracts/RegistryContract.h"

namespace kdc::test {
namespace {

const std::wstring kUser = L"S-1-5-21-0-0-0-1000";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void RemoveSandbox() {
  DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan");
  DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Kestrovan");
  for (const std::wstring hive : {L".Default", L"S-1-5-21-0-0-0-1000"}) {
    DeleteTree(HKEY_USERS, hive + L"\\SOFTWARE\\Kestrovan");
    DeleteTree(HKEY_USERS, hive + L"\\SOFTWARE\\Wow6432Node\\Kestrovan");
    DeleteTree(HKEY_USERS, hive + L"\\SOFTWARE\\Corvane");
  }
}

}  // namespace

TEST(Win32Registry, CleansBothViewsAndEveryUserHive) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "a 32-bit Windows has one registry view";
  RemoveSandbox();
  const std::wstring user = kUser + L"\\SOFTWARE\\";
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Pagevault\\Settings\\Deep", 0, L"V", L"x"));
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Unrelated"));
  // Written through the 32-bit view, found again through its Wow6432Node path.
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\CommonFiles\\Sub", KEY_WOW64_32KEY));
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Kestrovan\\CommonFiles\\Sub"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, L".Default\\SOFTWARE\\Kestrovan\\Tapwise 4.0"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Kestrovan\\B Flicker\\Recent"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Kestrovan\\C Trailhand"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Kestrovan\\flicker lower"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Wow6432Node\\Kestrovan\\Pagevault"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Corvane\\Sentinel 2"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, user + L"Corvane\\Keep"));

  RealRunFixture f;
  CleanupJob job;
  job.RegistryList = BuildRegistryList();
  CleanupContext& c = f.ctx;
  CleanRegistry(c, job);

  const std::wstring hku = L"Deleting registry key: HKEY_USERS\\";
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\Pagevault",
                           L"Deleting registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestrovan\\CommonFiles",
                           hku + L".Default\\SOFTWARE\\Kestrovan\\Tapwise 4.0",
                           hku + kUser + L"\\SOFTWARE\\Wow6432Node\\Kestrovan\\Pagevault",
                           L"Deleting registry key: B Flicker",
                           L"Deleting registry key: C Trailhand",
                           L"Deleting registry key: Sentinel 2",
                       }));
  EXPECT_EQ(f.run.DoneCount, 7);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Pagevault"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\CommonFiles", KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan\\Unrelated"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrovan", KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(HKEY_USERS, user + L"Kestrovan\\flicker lower"));
  EXPECT_TRUE(KeyExists(HKEY_USERS, user + L"Corvane\\Keep"));
  EXPECT_FALSE(KeyExists(HKEY_USERS, user + L"Kestrovan\\B Flicker"));
  RemoveSandbox();
}

// On a 64-bit Windows both views' uninstall keys are read, the 32-bit view first, each product code
// once; values are read as stored, and whole however long.
TEST(Win32Registry, ListsTheMakersProductsOfBothViews) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "a 32-bit Windows has one registry view";
  const std::wstring codeA = L"{5E0A1C2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D}";
  const std::wstring codeB = L"{6F1B2D3C-4E5A-4B7C-9D0E-1F2A3B4C5D6E}";
  const std::wstring codeC = L"{7A2C3E4D-5F6B-4C8D-8E1F-2A3B4C5D6E7F}";
  auto add = [&](const std::wstring& key, REGSAM view, const std::wstring& publisher, const std::wstring& version,
                 const std::wstring& name, const std::wstring& uninstall) {
    const std::wstring path = kUninstall + L"\\" + key;
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, path, view, L"Publisher", publisher));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, path, view, L"DisplayVersion", version));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, path, view, L"DisplayName", name));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, path, view, L"UninstallString", uninstall, REG_EXPAND_SZ));
  };
  add(codeA, KEY_WOW64_32KEY, L"Kestrovan Imaging", L"10.1", L"QS Driver", L"MsiExec.exe /X" + codeA);
  add(L"KvTool", KEY_WOW64_32KEY, L"KESTROVAN CORP.", L"4.0", L"Kv Tool", L"%ProgramFiles%\\Kv\\uninst.exe");
  add(L"KvLong", KEY_WOW64_32KEY, L"Kestrovan Imaging", L"5.0", std::wstring(300, L'n'),
      L"MsiExec.exe /X" + codeC + std::wstring(300, L' '));
  add(L"KvOld", KEY_WOW64_32KEY, L"Kestrovan Imaging", L"3.9", L"Old Driver", L"MsiExec.exe /X" + codeB);
  add(codeB, 0, L"Kestrovan Imaging", L"5.0", L"Native Driver", L"MsiExec.exe /X" + codeB);
  add(codeA, 0, L"Kestrovan Imaging", L"10.1", L"QS Driver", L"MsiExec.exe /X" + codeA);  // in both views

  RealRunFixture f;
  f.run.WindowsIs64Bit = true;
  CleanupContext& c = f.ctx;
  const std::vector<InstalledProduct> products = ListInstalledProducts(c);
  std::wstring names;
  for (const auto& product : products) names += product.name + L"\n";
  // Keys enumerate in sorted order.
  EXPECT_EQ(Narrow(names), std::string(300, 'n') + "\nKv Tool\nQS Driver\nNative Driver\n");
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0].code, codeC);
  EXPECT_EQ(products[1].code, L"");
  EXPECT_EQ(products[2].code, codeA);
  EXPECT_EQ(products[3].code, codeB);
  for (const std::wstring& key : {codeA, std::wstring(L"KvTool"), std::wstring(L"KvLong"), std::wstring(L"KvOld")})
    DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\" + kUninstall.substr(9) + L"\\" + key);
  DeleteTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\" + codeA);
  DeleteTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\" + codeB);
}

// The real registry, its sandbox written through the registry calls themselves.
class RealRegistryUnderTest : public RegistryUnderTest {
 public:
  IRegistry& Registry() override { return registry; }
  bool AddKey(const std::wstring& path) override { return CreateKey(HKEY_LOCAL_MACHINE, path); }
  bool AddString(const std::wstring& path, const std::wstring& name, const std::wstring& data,
                 RegValueType type) override {
    return CreateKey(HKEY_LOCAL_MACHINE, path, 0, name.c_str(), data,
                     type == RegValueType::ExpandString ? REG_EXPAND_SZ : REG_SZ);
  }
  win32::Win32Registry registry;
};

TEST(Win32Registry, KeyContracts) {
  DeleteTree(HKEY_LOCAL_MACHINE, kContractSandbox);
  RealRegistryUnderTest target;
  std::unique_ptr<IRegKey> key;
  CheckKeyContracts(target, key);
  key.reset();
  DeleteTree(HKEY_LOCAL_MACHINE, kContractSandbox);
}

// The cleaner's key as the run makes it for its marks: its descriptor read through the handle, and
// none but the administrators (and the running account) may change it, so the marks are believed.
TEST(Win32Registry, TheCleanersKeyIsForAdministratorsOnly) {
  DeleteTree(HKEY_LOCAL_MACHINE, kCleanerKey);
  RealRunFixture r;
  CleanupContext& c = r.ctx;
  ASSERT_TRUE(MarkImageServiceStopped(c));
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(r.os.registry.OpenKey(RegRoot::LocalMachine, kCleanerKey, kKeyRead, key), kErrorSuccess);
  EntrySecurity security;
  ASSERT_EQ(key->ReadSecurity(security), kErrorSuccess);
  std::wstring seen = L"owner " + security.ownerSid;
  for (const auto& entry : security.allowed) seen += L"; " + entry.sid + L" " + std::to_wstring(entry.mask);
  EXPECT_TRUE(OnlyTrustedMayChange(security, RunAccountSid(c), kKeyChangeRights)) << Narrow(seen);
  key.reset();
  ClearImageServiceMark(c);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kCleanerKey));
}

// The real Windows Installer answers 1605 for a product it does not know: its entry is an orphan,
// whose registration (none here) the run removes. Its global mutex (which Wine never makes), owned
// by another installation, is waited on until it is let go.
TEST(Win32Registry, UninstallWaitsForTheInstallerMutex) {
  RealRunFixture f;
  CleanupJob job;
  job.Products = {{L"Gone Driver", L"{0A0B0C0D-1111-2222-3333-444455556666}"}};
  win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread holder([&] {
    win32::UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute"));
    ::SetEvent(ready.get());
    ::Sleep(1500);
    ::ReleaseMutex(mutex.get());
    ::Sleep(1500);  // still there, but owned by none: no longer waited for
  });
  ::WaitForSingleObject(ready.get(), INFINITE);
  std::wstring system;
  ASSERT_TRUE(f.os.folders.SystemFolder(system));
  const DWORD start = ::GetTickCount();
  CleanupContext& c = f.ctx;
  UninstallProducts(c, system, job);
  const DWORD took = ::GetTickCount() - start;
  holder.join();
  ready.reset();
  EXPECT_GE(took, 1400u);
  EXPECT_LT(took, 3000u);
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{L"Uninstalling Gone Driver...",
                                                  L"Removed the broken installer registration of Gone Driver."}));
  EXPECT_EQ(f.run.DoneCount, 1);
  EXPECT_EQ(f.run.ErrorCount, 0);
}

}  // namespace kdc::test
