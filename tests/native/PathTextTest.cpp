#include <gtest/gtest.h>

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

}  // namespace kdc::test
