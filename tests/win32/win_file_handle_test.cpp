// The handle helpers every writer and the removal pass share, on real files under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "helpers/WinTestUtil.h"
#include "platform/win32/FileHandle.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  return temp;
}

// Windows compares names by upper-casing every character, not only ASCII letters, and by no
// locale's rules.
TEST(FileHandle, PathsCompareAsWindowsComparesNames) {
  const struct {
    std::wstring a, b;
    bool same;
  } cases[] = {
      {L"C:\\Temp\\Log.txt", L"c:\\TEMP\\log.TXT", true},
      {L"C:\\Users\\J\u00f6rg\\r.json", L"C:\\USERS\\J\u00d6RG\\R.JSON", true},
      {L"C:\\Temp\\\u0391\u03b2", L"c:\\temp\\\u03b1\u0392", true},
      {L"C:\\Temp\\a", L"C:\\Temp\\a ", false},
      {L"C:\\Temp\\a", L"C:\\Temp\\b", false},
      {L"C:\\Temp\\", L"C:\\Temp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePath(c.a, c.b), c.same) << wintest::Narrow(c.a + L" | " + c.b);
}

TEST(FileHandle, TheLongPrefixGivesWayToTheDriveLetterOrShareForm) {
  EXPECT_EQ(WithoutLongPrefix(L"\\\\?\\C:\\Temp\\a.txt"), L"C:\\Temp\\a.txt");
  EXPECT_EQ(WithoutLongPrefix(L"\\\\?\\UNC\\server\\share\\a.txt"), L"\\\\server\\share\\a.txt");
  EXPECT_EQ(WithoutLongPrefix(L"C:\\Temp\\a.txt"), L"C:\\Temp\\a.txt");
}

// The file's own path, and every byte written (more than one WriteFile takes at a time); it goes
// when its handle closes. (A final path longer than a path buffer, which takes the second call,
// Wine 8 does not give: it answers ERROR_MORE_DATA.)
TEST(FileHandle, TheFileIsNamedWrittenWholeAndDeletedThroughItsHandle) {
  const std::wstring file = TempFolder() + L"kdc-handle-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  {
    UniqueFileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(handle);
    std::wstring final;
    ASSERT_EQ(FinalPathOf(handle.get(), final), 0u);
    EXPECT_TRUE(SamePath(final, L"\\\\?\\" + file)) << wintest::Narrow(final);
    const std::string bytes(3u << 20, 'k');
    EXPECT_EQ(WriteAll(handle.get(), bytes.data(), bytes.size()), 0u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(handle.get(), &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(bytes.size()));
    EXPECT_EQ(DeleteOnClose(handle.get()), 0u);
  }
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace kdc::win32
