/*
 * Copies a text one UTF-16 unit at a time, putting a visible code in place of each unit the test
 * picks out.
 */
#include "engine/formats/ShownText.h"

#include <cstdint>

namespace kdc {

bool IsShownEscaped(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::wstring ShownText(std::wstring_view text) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring shown;
  shown.reserve(text.size());
  for (wchar_t c : text) {
    if (!IsShownEscaped(c)) {
      shown += c;
      continue;
    }
    const auto code = static_cast<std::uint32_t>(c);
    shown += L"<U+";
    // Takes the highest four bits first and keeps leading zeros: a line feed gives 000A, U+202E
    // gives 202E.
    for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(code >> shift) & 0xF];
    shown += L'>';
  }
  return shown;
}

}  // namespace kdc
