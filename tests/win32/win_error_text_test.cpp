// How Windows errors read in the messages of the launcher and the log export.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/Win32Values.h"
#include "platform/win32/ErrorText.h"

namespace kdc {

TEST(ErrorText, SystemTextThenTheCode) {
  const std::wstring denied = win32::ErrorText(ERROR_ACCESS_DENIED);
  const std::wstring code = L" (error 5)";
  ASSERT_GT(denied.size(), code.size());
  EXPECT_EQ(denied.substr(denied.size() - code.size()), code);
  EXPECT_EQ(denied.find_first_of(L"\r\n"), std::wstring::npos) << "one line, the code on it";
  EXPECT_NE(denied.substr(0, denied.size() - code.size()).find_first_not_of(L' '), std::wstring::npos);
}

TEST(ErrorText, CodeWithoutSystemTextStillShows) {
  EXPECT_EQ(win32::ErrorText(0x2000FFFF), L"Unknown error (error 0x2000FFFF)");
}

// The program's own codes never borrow a system text: they lie where Windows keeps none.
TEST(ErrorText, OwnCodesReadInTheProgramsWords) {
  EXPECT_EQ(win32::ErrorText(kErrorReachedThroughLink),
            L"It is reached through a link and could be another file. (error 0x20000002)");
  EXPECT_EQ(win32::ErrorText(kErrorNotAsMade), L"It is not the one this program made. (error 0x20000003)");
}

}  // namespace kdc
