#pragma once
// The key contracts the engine relies on, in one body run against the simulated registry (native
// tests) and the real one (Windows tests, under Wine), so that engine tests on the simulated machine
// cannot pass where Windows would fail: name and value capacities with the terminator included,
// names compared without regard to case, a key deleted only through a handle with DELETE and only
// once it has no subkeys, and the error codes of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kdc::test {

// A registry under test and a way to fill its sandbox below HKEY_LOCAL_MACHINE.
class RegistryUnderTest {
 public:
  virtual ~RegistryUnderTest() = default;
  virtual IRegistry& Registry() = 0;
  virtual bool AddKey(const std::wstring& path) = 0;
  virtual bool AddString(const std::wstring& path, const std::wstring& name, const std::wstring& data,
                         RegValueType type) = 0;
};

inline const std::wstring kContractSandbox = L"SOFTWARE\\Kestrovan\\Contracts";

// Fills the sandbox and checks the contracts on it; key is left open on the sandbox.
inline void CheckKeyContracts(RegistryUnderTest& target, std::unique_ptr<IRegKey>& key) {
  const std::wstring& sandbox = kContractSandbox;
  ASSERT_TRUE(target.AddKey(sandbox + L"\\" + std::wstring(254, L'a')));
  ASSERT_TRUE(target.AddKey(sandbox + L"\\" + std::wstring(255, L'b') + L"\\Child"));
  ASSERT_TRUE(target.AddString(sandbox, L"Fits", std::wstring(259, L'v'), RegValueType::String));
  ASSERT_TRUE(target.AddString(sandbox, L"TooLong", std::wstring(260, L'v'), RegValueType::String));
  ASSERT_TRUE(target.AddString(sandbox, L"Expand", L"%SystemRoot%", RegValueType::ExpandString));

  IRegistry& registry = target.Registry();
  std::unique_ptr<IRegKey> missing;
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

  std::unique_ptr<IRegKey> readOnly, parent, child;
  EXPECT_EQ(key->OpenChild(L"Missing", kKeyRead | kDelete, child), kErrorFileNotFound);
  ASSERT_EQ(key->OpenChild(std::wstring(254, L'A'), kKeyRead, readOnly), kErrorSuccess);
  EXPECT_FALSE(readOnly->IsLink());
  EXPECT_EQ(readOnly->Delete(), kErrorAccessDenied);  // opened without DELETE
  ASSERT_EQ(key->OpenChild(std::wstring(255, L'B'), kKeyRead | kDelete, parent), kErrorSuccess);
  EXPECT_EQ(parent->Delete(), kErrorAccessDenied);  // it still has a subkey
  ASSERT_EQ(parent->OpenChild(L"child", kKeyRead | kDelete, child), kErrorSuccess);
  EXPECT_EQ(child->Delete(), kErrorSuccess);
  EXPECT_EQ(parent->Delete(), kErrorSuccess);
  EXPECT_EQ(key->OpenChild(std::wstring(255, L'b'), kKeyRead, child), kErrorFileNotFound);

  // Value names by index to the end, value deletion and writing, and a key made with those above it.
  std::vector<std::wstring> names;
  for (std::uint32_t index = 0; key->EnumValueName(index, 16384, name) == kErrorSuccess; ++index) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Expand", L"Fits", L"TooLong"}));
  EXPECT_EQ(key->EnumValueName(3, 16384, name), kErrorNoMoreItems);
  EXPECT_EQ(key->EnumValueName(0, 2, name), kErrorMoreData);
  EXPECT_EQ(key->DeleteValue(L"toolong"), kErrorSuccess);
  EXPECT_EQ(key->DeleteValue(L"TooLong"), kErrorFileNotFound);
  EXPECT_EQ(key->SetString(L"Mark", L"stisvc"), kErrorSuccess);
  EXPECT_EQ(key->QueryString(L"mark", 260, value, type), kErrorSuccess);
  EXPECT_EQ(value, L"stisvc");
  EXPECT_EQ(type, RegValueType::String);
  std::unique_ptr<IRegKey> made;
  ASSERT_EQ(registry.CreateKey(RegRoot::LocalMachine, sandbox + L"\\New\\Deeper", kKeyRead | kKeyWrite, made),
            kErrorSuccess);
  EXPECT_EQ(made->SetString(L"x", L"y"), kErrorSuccess);
  made.reset();
  ASSERT_EQ(registry.CreateKey(RegRoot::LocalMachine, sandbox + L"\\NEW\\deeper", kKeyRead, made), kErrorSuccess);
  EXPECT_EQ(made->QueryString(L"x", 260, value, type), kErrorSuccess);
  EXPECT_EQ(value, L"y");
}

}  // namespace kdc::test
