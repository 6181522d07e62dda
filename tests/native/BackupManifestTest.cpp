#include <gtest/gtest.h>

#include "BackupItems.h"
#include "engine/backup/Manifest.h"
#include "platform/PathText.h"

namespace kdc::test {
namespace {

BackupManifest Sample() {
  BackupManifest m;
  m.startedAt = L"2026-12-16T00:17:17Z";
  m.computer = L"PC-7";
  BackupItem file = Item(BackupItemKind::File, L"C:\\Program Files\\Kestrovan\\K\u00e9y.dll", L"files\\000001");
  file.attributes = 0x21;
  file.created = 133000000000000000ull;
  file.accessed = 1;
  file.written = 18446744073709551615ull;
  file.size = 42;
  file.security = L"O:BAG:SYD:(A;;FA;;;BA)";
  BackupItem key = Item(BackupItemKind::RegistryKey, std::wstring(L"HKEY_USERS\\S-1-5-21-1\\K\0x\xD800", 26));
  key.values = {{L"", 1, {'a', 0, 0, 0}}, {std::wstring(L"n\0ul", 4), 3, {}}, {L"bin", 3, {0, 255, 16}}};
  BackupItem product = Item(BackupItemKind::Product, L"{1111-2222}", {}, L"Scan Suite");
  product.restorable = false;
  product.why = L"an uninstalled product cannot be put back";
  BackupItem package =
      Item(BackupItemKind::DriverPackage, L"C:\\Windows\\INF\\oem3.inf", L"drivers\\000003\\kvscan.inf", L"kvscan.inf");
  BackupItem folder = Item(BackupItemKind::Folder, L"C:\\Program Files\\Kestrovan");
  folder.attributes = 0x10;
  m.items = {file, key, product, package, folder};
  return m;
}

void ExpectSame(const BackupManifest& a, const BackupManifest& b) {
  ASSERT_EQ(a.items.size(), b.items.size());
  EXPECT_EQ(a.startedAt, b.startedAt);
  EXPECT_EQ(a.computer, b.computer);
  EXPECT_EQ(a.complete, b.complete);
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const BackupItem &x = a.items[i], &y = b.items[i];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.place, y.place) << i;
    EXPECT_EQ(x.stored, y.stored);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.restorable, y.restorable);
    EXPECT_EQ(x.why, y.why);
    EXPECT_EQ(x.attributes, y.attributes);
    EXPECT_EQ(x.created, y.created);
    EXPECT_EQ(x.accessed, y.accessed);
    EXPECT_EQ(x.written, y.written);
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.security, y.security);
    ASSERT_EQ(x.values.size(), y.values.size());
    for (std::size_t v = 0; v < x.values.size(); ++v) {
      EXPECT_EQ(x.values[v].name, y.values[v].name);
      EXPECT_EQ(x.values[v].type, y.values[v].type);
      EXPECT_EQ(x.values[v].data, y.values[v].data);
    }
  }
}

}  // namespace

// Names with NUL, a lone surrogate or letters beyond ASCII, raw value data and the largest times
// come back exactly as they went.
TEST(BackupManifest, ReadsBackWhatItWrote) {
  const BackupManifest written = Sample();
  BackupManifest read;
  std::wstring why;
  ASSERT_TRUE(ReadBackupManifest(WriteBackupManifest(written), read, why)) << std::string(why.begin(), why.end());
  ExpectSame(written, read);

  BackupManifest partial = Sample();
  partial.complete = false;
  partial.incompleteWhy = L"the disk filled up";
  ASSERT_TRUE(ReadBackupManifest(WriteBackupManifest(partial), read, why));
  EXPECT_FALSE(read.complete);
  EXPECT_EQ(read.incompleteWhy, L"the disk filled up");
}

// A manifest someone edited is refused whole, with the field that is wrong.
TEST(BackupManifest, RefusesWhatIsNotItsOwn) {
  const std::string good = WriteBackupManifest(Sample());
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string json;
    const wchar_t* why;
  } cases[] = {
      {"not json", L"it is not JSON"},
      {good.substr(0, good.size() / 2), L"it is not JSON"},
      {edited("\"format\": 1", "\"format\": 2"), L"it is of format 2, not 1"},
      {edited("files\\\\000001", "..\\\\..\\\\Windows\\\\x"), L"its field \"stored\" is missing or wrong (item 1)"},
      {edited("files\\\\000001", "C:\\\\Windows\\\\x"), L"its field \"stored\" is missing or wrong (item 1)"},
      {edited("\"kind\": \"folder\"", "\"kind\": \"script\""), L"its field \"kind\" is missing or wrong (item 5)"},
      {edited("\"size\": 42", "\"size\": -42"), L"its field \"size\" is missing or wrong (item 1)"},
      {edited("\"data\": \"00ff10\"", "\"data\": \"0xff\""), L"its field \"data\" is missing or wrong (item 2)"},
      {edited("\"complete\": true", "\"complete\": \"yes\""), L"its field \"complete\" is missing or wrong"},
  };
  for (const auto& c : cases) {
    BackupManifest read;
    read.computer = L"untouched";
    std::wstring why;
    EXPECT_FALSE(ReadBackupManifest(c.json, read, why)) << c.json;
    EXPECT_EQ(why, c.why) << c.json;
    EXPECT_EQ(read.computer, L"untouched");
  }
}

TEST(BackupManifest, StoredPathsArePlainAndRelative) {
  for (const wchar_t* path : {L"files\\000001", L"drivers\\000003\\kvscan.inf"}) EXPECT_TRUE(IsPlainRelativePath(path));
  for (const wchar_t* path : {L"", L"\\files", L"files\\", L"C:x", L"a\\..\\b", L".\\a", L"a\\b.", L"a\\b ", L"a/b",
                              L"a\\b:s", L"a\\*", L"a\\\x01"})
    EXPECT_FALSE(IsPlainRelativePath(path)) << std::wstring(path).size();
}

}  // namespace kdc::test
