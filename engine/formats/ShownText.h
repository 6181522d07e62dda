#pragma once
// Text as a status line shows it: names read from the machine may hold characters that break a
// line (CR, LF, NUL, the line and paragraph separators) or reorder it on screen (the bidirectional
// embeddings, overrides and isolates). Each is shown as "<U+XXXX>", so one line stays one line and
// reads in the order it was written; the run's report keeps the exact text.
// Tests: native/ShownTextTest.cpp.
#include <string>
#include <string_view>

namespace kdc {

// Whether c is shown escaped: C0 and C1 controls, DEL, U+2028, U+2029, U+202A-U+202E, U+2066-U+2069.
bool IsShownEscaped(wchar_t c);

// text with every such character written as "<U+XXXX>" (four upper-case hexadecimal digits).
std::wstring ShownText(std::wstring_view text);

}  // namespace kdc
