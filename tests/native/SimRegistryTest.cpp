// The simulated registry keeps the contracts the real one shows under Wine: the shared contract
// body (tests/contracts) runs against both, and the simulated registry's own parts are checked here.
#include <gtest/gtest.h>

#include "platform/sim/SimRegistry.h"
#include "tests/contracts/RegistryContract.h"

namespace kdc::sim {

// Fills the simulated registry directly.
class SimRegistryUnderTest : public test::RegistryUnderTest {
 public:
  IRegistry& Registry() override { return registry; }
  bool AddKey(const std::wstring& path) override {
    registry.AddKey(RegRoot::LocalMachine, path);
    return true;
  }
  bool AddString(const std::wstring& path, const std::wstring& name, const std::wstring& data,
                 RegValueType type) override {
    registry.AddKey(RegRoot::LocalMachine, path).SetString(name, data, type);
    return true;
  }
  SimRegistry registry;
};

TEST(SimRegistry, KeyContracts) {
  SimRegistryUnderTest target;
  SimRegistry& registry = target.registry;
  const std::wstring& sandbox = test::kContractSandbox;
  std::unique_ptr<IRegKey> key;
  test::CheckKeyContracts(target, key);
  if (HasFatalFailure()) return;
  EXPECT_EQ(registry.AllPaths(RegRoot::LocalMachine).size(),
            6u);  // SOFTWARE, the maker, the sandbox, the 254 a, New, Deeper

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
  EXPECT_EQ(key->OpenChild(L"Guarded", kKeyRead | kDelete, opened), kErrorAccessDenied);
}

TEST(SimRegistry, ViewsHandlesAndOrder) {
  SimRegistry registry;
  registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan\\b", RegView::Wow32);
  registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan\\A");
  registry.AddKey(RegRoot::Users, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Corvane", RegView::Wow32);
  EXPECT_TRUE(registry.Exists(RegRoot::Users, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Wow6432Node\\Corvane"));
  EXPECT_FALSE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Kestrovan"));

  std::unique_ptr<IRegKey> key, readOnly, child;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"SOFTWARE\\Wow6432Node\\Kestrovan", kKeyRead, key), kErrorSuccess);
  std::wstring name;
  ASSERT_EQ(key->EnumSubKey(0, 255, name), kErrorSuccess);
  EXPECT_EQ(name, L"A");  // sorted without regard to case
  ASSERT_EQ(key->OpenSubKey(L"", 0, readOnly), kErrorSuccess);
  EXPECT_EQ(readOnly->EnumSubKey(0, 255, name), kErrorAccessDenied);  // no right to enumerate

  std::unique_ptr<IRegKey> forDelete;
  ASSERT_EQ(key->OpenSubKey(L"b", kKeyRead, child), kErrorSuccess);
  ASSERT_EQ(key->OpenChild(L"B", kDelete, forDelete), kErrorSuccess);
  EXPECT_EQ(forDelete->Delete(), kErrorSuccess);
  EXPECT_EQ(child->EnumSubKey(0, 255, name), 1018u);  // ERROR_KEY_DELETED through a handle left open
  EXPECT_EQ(registry.OpenKey(RegRoot::Other, L"", kKeyRead, key), kErrorInvalidHandle);
}

// Names and links as Windows treats them (measured under Wine, tests/win32): a path is a C string
// whose links are followed; a key opened as itself by its whole name is the key, a link included.
TEST(SimRegistry, CountedNamesAndLinks) {
  SimRegistry registry;
  auto& keep = registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep");
  registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep\\Child");
  registry.MakeLink(RegRoot::Users, L"u\\Pagevault", keep);
  const std::wstring counted(L"a\0b", 3);
  registry.AddKey(RegRoot::Users, L"u\\" + counted);

  std::unique_ptr<IRegKey> key, users, user, link;
  EXPECT_EQ(registry.OpenKey(RegRoot::Users, L"u\\Pagevault\\Child", kKeyRead, key), kErrorSuccess);
  ASSERT_EQ(registry.OpenRoot(RegRoot::Users, kKeyRead, users), kErrorSuccess);
  ASSERT_EQ(users->OpenChild(L"U", kKeyRead, user), kErrorSuccess);
  ASSERT_EQ(user->OpenChild(L"pagevault", kKeyRead | kDelete, link), kErrorSuccess);
  EXPECT_TRUE(link->IsLink());
  std::wstring name;
  EXPECT_EQ(link->EnumSubKey(0, 256, name), kErrorNoMoreItems);
  EXPECT_EQ(user->OpenSubKey(counted, kKeyRead, key), kErrorFileNotFound);  // read as "a"
  ASSERT_EQ(user->OpenChild(counted, kKeyRead, key), kErrorSuccess);
  EXPECT_FALSE(key->IsLink());
  EXPECT_EQ(link->Delete(), kErrorSuccess);
  EXPECT_TRUE(registry.Exists(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Keep\\Child"));
  EXPECT_FALSE(registry.Exists(RegRoot::Users, L"u\\Pagevault"));
  EXPECT_EQ(registry.OpenRoot(RegRoot::ClassesRoot, kKeyRead, key), kErrorInvalidHandle);
}

TEST(SimRegistry, RawValuesAndKeysMadeAsThemselves) {
  SimRegistry registry;
  auto& vendor = registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor");
  vendor.SetString(L"Path", L"C:\\x");
  vendor.SetRaw(L"Flags", 4, {1, 0, 0, 0});
  vendor.SetRaw(L"Unterminated", 1, {L'a', 0});
  auto& target = registry.AddKey(RegRoot::LocalMachine, L"SOFTWARE\\Other");
  registry.MakeLink(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\Link", target);

  std::unique_ptr<IRegKey> key, child;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor", kKeyRead, key), kErrorSuccess);
  struct Seen {
    std::wstring name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  std::vector<Seen> seen;
  Seen value;
  for (std::uint32_t i = 0; key->EnumValue(i, value.name, value.type, value.data) == kErrorSuccess; ++i)
    seen.push_back(value);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, L"Flags");
  EXPECT_EQ(seen[0].type, 4u);
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{L'C', 0, L':', 0, L'\\', 0, L'x', 0, 0, 0}));  // terminator kept
  EXPECT_EQ(seen[2].data, (std::vector<std::uint8_t>{L'a', 0}));                                    // as it was set
  EXPECT_EQ(key->SetValue(L"New", 3, {9}), kErrorAccessDenied);  // opened to read only
  vendor.enumValueError = kErrorAccessDenied;
  EXPECT_EQ(key->EnumValue(0, value.name, value.type, value.data), kErrorAccessDenied);

  bool created = false;
  EXPECT_EQ(key->CreateChild(L"New", kKeyRead, child, created), kErrorAccessDenied);  // needs KEY_CREATE_SUB_KEY
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, L"SOFTWARE\\Vendor", kKeyRead | kKeyWrite, key), kErrorSuccess);
  ASSERT_EQ(key->CreateChild(L"New", kKeyRead | kKeyWrite, child, created), kErrorSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(child->SetValue(L"Blob", 3, {9, 8}), kErrorSuccess);
  EXPECT_EQ(registry.Find(RegRoot::LocalMachine, L"SOFTWARE\\Vendor\\New")->values.size(), 1u);
  ASSERT_EQ(key->CreateChild(L"LINK", kKeyRead | kKeyWrite, child, created), kErrorSuccess);
  EXPECT_FALSE(created);
  EXPECT_TRUE(child->IsLink());  // opened as itself, never followed
  EXPECT_EQ(key->CreateChild(L"a\\b", kKeyRead, child, created), kErrorInvalidParameter);
}

}  // namespace kdc::sim
