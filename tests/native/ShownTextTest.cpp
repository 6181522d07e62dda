/*
 * Checks how text is made fit to show. Line breaks, control characters and the characters that
 * reorder text come out as <U+XXXX> with four hex digits, and other text passes as it is. One test
 * runs ShownText over a table of inputs; the other sends a forged name through StatusChannel by
 * three routes, pumps the dialog and compares the whole status text.
 */
#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/formats/ShownText.h"

namespace kdc::test {

TEST(ShownText, EscapesWhatBreaksOrReordersALine) {
  struct Case {
    std::wstring text, shown;
  };
  // The entry with a null gives its length, 7, because a string built from the pointer alone would
  // end after Keep. Rows that run past both ends of a range, such as U+2065 to U+206A, pin where
  // escaping starts and stops.
  const Case cases[] = {
      {L"C:\\Program Files\\Kestrovan\\KF110.ini", L"C:\\Program Files\\Kestrovan\\KF110.ini"},
      {L"", L""},
      {std::wstring(L"Keep\0Me", 7), L"Keep<U+0000>Me"},
      {L"Flicker\r\nNothing of the maker's is left.", L"Flicker<U+000D><U+000A>Nothing of the maker's is left."},
      {L"a\tb\x1F\x7F", L"a<U+0009>b<U+001F><U+007F>"},
      {L"\x80\x85\x9F\xA0", L"<U+0080><U+0085><U+009F>\xA0"},  // C1 controls; no-break space is text
      {L"x\x2028y\x2029z", L"x<U+2028>y<U+2029>z"},
      {L"\x2029\x202A\x202B\x202C\x202D\x202E\x202F", L"<U+2029><U+202A><U+202B><U+202C><U+202D><U+202E>\x202F"},
      {L"\x2065\x2066\x2067\x2068\x2069\x206A", L"\x2065<U+2066><U+2067><U+2068><U+2069>\x206A"},
      {L"report\x202Etxt.exe", L"report<U+202E>txt.exe"},
      {L"Kestrovan \x00E9\x4E2D <U+0000>", L"Kestrovan \x00E9\x4E2D <U+0000>"},  // other text as it is
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << Narrow(c.shown);
}

// A name that holds a line break forges no line in the status text, whichever way the line comes;
// a line's own closing line feed stays its own.
TEST(ShownText, EveryStatusLineStaysOneLine) {
  StatusChannel channel;
  channel.InitStatusChannel();
  FakeDialog dialog;
  const std::wstring forged = L"Flicker\r\nNothing of the maker's is left.";
  channel.ShowStatusLine(L"Deleting " + forged);
  channel.PostStatusLine(L"Deleting registry key: " + forged);
  channel.QueueStatusLine(L"Left behind: registry key " + forged + L"\x202E");
  channel.QueueStatusLine(L"Could not get \"System32\" directory.\n");
  // The length 3 keeps the null inside the string. It is escaped while the closing line feed
  // stays, and the channel still adds its own \r\n after that.
  channel.QueueStatusLine(std::wstring(L"x\0\n", 3));
  dialog.Post(WM_RUN_FINISHED);
  dialog.Pump(channel);
  const std::wstring shown = L"Flicker<U+000D><U+000A>Nothing of the maker's is left.";
  EXPECT_EQ(channel.StatusText(), L"Deleting " + shown + L"\r\nDeleting registry key: " + shown +
                                      L"\r\nLeft behind: registry key " + shown +
                                      L"<U+202E>\r\nCould not get \"System32\" directory.\n\r\nx<U+0000>\n\r\n");
}

}  // namespace kdc::test
