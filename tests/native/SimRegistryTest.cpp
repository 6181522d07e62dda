// The simulated registry keeps the contracts the real one shows under Wine (win_registry_test),
// so that engine tests on it cannot pass where Windows would fail.
#include <gtest/gtest.h>

#include "platform/sim/SimRegistry.h"

namespace kdc::sim {

TEST(SimRegistry, KeyContracts) {
  SimRegistry registry;
  const std::wstring sandbox = L"SOFTWARE\\Kestrovan\\Contracts";
  registry.AddKey(RegRoot::LocalMachine, sandbox + L"\\" + std::wstring(254, L'a'));
  registry.AddKey(RegRoot::LocalMachine, sandbox + L"\\" + std::wstring(255, L'b') + L"\\Child");
  auto& node = registry.AddKey(RegRoot::LocalMachine, sandbox);
  node.SetString(L"Fits", std::wstring(259, L'v'));
  node.SetString(L"TooLong", std::wstring(260, L'v'));
  node.SetString(L"Expand", L"%SystemRoot%", RegValueType::ExpandString);

  std::unique_ptr<IRegKey> key, missing;
  EXPECT_EQ(registry.OpenKey(RegRoot::LocalMachine, sandbox + L"\\Missing", kKeyRead, missing), kErrorFileNotFound);
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"software\\KESTROVAN\\contracts", kKeyRead | kKeyWrite, key),
            kErrorSuccess);
  std::wstring name;
  EXPECT_EQ(key->EnumSubKey(0, 255, name), kErrorSuccess);
  EXPECT_EQ(name, std::wstring(254, L'a'));
  EXPECT_EQ(key->EnumSubKey(1, 255, name), kErrorMoreData);
  EXPECT_EQ(key->EnumSubKey(1, 256, name), kErrorSuccess);
  EXPECT_EQ(key->EnumSubKey(2, 256, name), kErrorNoMoreItems);

  std::wstring value;
  RegValueType type = RegValueType::Other;
  EXPECT_EQ(key->QueryString(L"fits", 260, value, type), kErrorSuccess);
  EXPECT_EQ(value.size(), 259u);
  EXPECT_EQ(key->QueryString(L"TooLong", 260, value, type), kErrorMoreData);
  EXPECT_EQ(key->QueryString(L"Missing", 260, value, type), kErrorFileNotFound);
  EXPECT_EQ(key->QueryString(L"Expand", 260, value, type), kErrorSuccess);
  EXPECT_EQ(value, L"%SystemRoot%");
  EXPECT_EQ(type, RegValueType::ExpandString);

  EXPECT_EQ(key->DeleteSubKey(std::wstring(255, L'b'), true), kErrorAccessDenied);
  EXPECT_EQ(key->DeleteSubKey(L"Missing", true), kErrorFileNotFound);
  EXPECT_EQ(key->DeleteSubKey(std::wstring(255, L'b') + L"\\Child", true), kErrorSuccess);
  EXPECT_EQ(key->DeleteSubKey(std::wstring(255, L'B'), false), kErrorSuccess);
  EXPECT_EQ(registry.AllPaths(RegRoot::LocalMachine).size(), 4u);

  // A key's security can refuse some rights: opening for them fails, and so does deleting it when
  // DELETE is among them.
  auto& guarded = registry.AddKey(RegRoot::LocalMachine, sandbox + L"\\Guarded");
  guarded.deniedAccess = kKeyWrite & ~kKeyRead;
  std::unique_ptr<IRegKey> opened;
  EXPECT_EQ(key->OpenSubKey(L"Guarded", kKeyRead, opened), kErrorSuccess);
  EXPECT_EQ(key->OpenSubKey(L"Guarded", kKeyRead | kKeyWrite, opened), kErrorAccessDenied);
  EXPECT_EQ(registry.OpenKey(RegRoot::LocalMachine, sandbox + L"\\Guarded", kKeyWrite, opened), kErrorAccessDenied);
  guarded.deleteDenied = true;
  EXPECT_EQ(key->OpenSubKey(L"Guarded", kDelete, opened), kErrorAccessDenied);
  EXPECT_EQ(key->DeleteSubKey(L"Guarded", false), kErrorAccessDenied);
}

TEST(SimRegistry, ViewsHandlesAndOrder) {
  SimRegistry registry;
  registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\b", RegView::Wow32);
  registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan\\A");
  registry.AddKey(RegRoot::Users, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Corvane", RegView::Wow32);
  EXPECT_TRUE(registry.Exists(RegRoot::Users, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Wow6432Node\\Corvane"));
  EXPECT_FALSE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan"));

  std::unique_ptr<IRegKey> key, readOnly, child;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan", kKeyRead, key),
            kErrorSuccess);
  std::wstring name;
  ASSERT_EQ(key->EnumSubKey(0, 255, name), kErrorSuccess);
  EXPECT_EQ(name, L"A");  // sorted without regard to case
  ASSERT_EQ(key->OpenSubKey(L"", 0, readOnly), kErrorSuccess);
  EXPECT_EQ(readOnly->EnumSubKey(0, 255, name), kErrorAccessDenied);  // no right to enumerate

  ASSERT_EQ(key->OpenSubKey(L"b", kKeyRead, child), kErrorSuccess);
  EXPECT_EQ(key->DeleteSubKey(L"B", true), kErrorSuccess);
  EXPECT_EQ(child->EnumSubKey(0, 255, name), 1018u);  // ERROR_KEY_DELETED through a handle left open
  EXPECT_EQ(registry.OpenKey(RegRoot::Other, L"", kKeyRead, key), kErrorInvalidHandle);
}

}  // namespace kdc::sim
