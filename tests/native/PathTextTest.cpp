#include <gtest/gtest.h>

#include <cwchar>

#include "platform/PathText.h"

namespace kdc::test {

// Only ASCII letters fold: a non-ASCII letter keeps its case, as the C-locale run-time on Windows
// keeps it, so "ß" or "é" never matches an upper-case ASCII marker.
TEST(PathText, OnlyAsciiLettersFold) {
  EXPECT_EQ(ToUpperAscii(std::wstring(L"kestrovan QS_12[x]")), L"KESTROVAN QS_12[X]");
  EXPECT_EQ(ToUpperAscii(std::wstring(L"\u00e9t\u00df\u00ff")), L"\u00e9T\u00df\u00ff");
  EXPECT_EQ(ToLowerAscii(L'Q'), L'q');
  EXPECT_EQ(ToLowerAscii(L'\u00c9'), L'\u00c9');
  EXPECT_TRUE(EqualsNoCase(L"Tapwise 4.0", L"TAPWISE 4.0"));
  EXPECT_FALSE(EqualsNoCase(L"\u00e9", L"\u00c9"));
  EXPECT_FALSE(EqualsNoCase(L"Kv", L"Kv "));
}

TEST(PathText, LimitJoinAndDots) {
  EXPECT_TRUE(FitsMaxPath(std::wstring(259, L'a')));  // and the terminator makes 260
  EXPECT_FALSE(FitsMaxPath(std::wstring(260, L'a')));
  EXPECT_EQ(JoinPath(L"C:\\Program Files", L"Kestrovan"), L"C:\\Program Files\\Kestrovan");
  for (const wchar_t* name : {L".", L".."}) EXPECT_TRUE(IsDots(name)) << name;
  for (const wchar_t* name : {L"...", L".b", L"a.", L""}) EXPECT_FALSE(IsDots(name)) << name;
}

// The report's file and folder are checked by comparing the path named with the final path of what
// was opened. Files on a share are named "\\server\share\..." and come back "\\?\UNC\server\share\...";
// the root of a share or a drive may come back with a closing separator. A path that leads elsewhere
// (another folder, a drive, the server a namespace path was sent on to) still differs.
TEST(PathText, FinalPathsCompareWithThePathNamed) {
  const struct {
    const wchar_t *opened, *named;
    bool same;
  } cases[] = {
      {L"\\\\?\\UNC\\server\\share\\reports\\PC-7.json", L"\\\\server\\share\\reports\\PC-7.json", true},
      {L"\\\\?\\UNC\\server\\share\\PC-7.json.4120.tmp", L"\\\\server\\share\\PC-7.json.4120.tmp", true},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\server\\share", true},
      {L"\\\\?\\UNC\\server\\share", L"\\\\server\\share", true},
      {L"\\\\?\\C:\\", L"C:\\", true},
      {L"\\\\?\\C:\\Logs\\pc7.json", L"C:\\Logs\\pc7.json", true},
      {L"\\\\?\\UNC\\server\\share\\other\\PC-7.json", L"\\\\server\\share\\reports\\PC-7.json", false},
      {L"\\\\?\\UNC\\files2\\reports$\\PC-7.json", L"\\\\corp\\dfs\\reports\\PC-7.json", false},
      {L"\\\\?\\C:\\Windows\\PC-7.json", L"\\\\server\\share\\PC-7.json", false},
      {L"\\\\?\\UNC\\server\\share", L"\\\\server\\share\\reports", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EqualsNoCase(ComparablePathForm(c.opened), ComparablePathForm(c.named)), c.same)
        << std::string(c.opened, c.opened + std::wcslen(c.opened));
}

}  // namespace kdc::test
