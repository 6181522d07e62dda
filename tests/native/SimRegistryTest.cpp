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
  EXPECT_EQ(registry.AllPaths(RegRoot::LocalMachine).size(), 6u);  // SOFTWARE, the maker, the sandbox, the 254 a, New, Deeper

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
