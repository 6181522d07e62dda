/*
 * Converts wide text to UTF-8 or to hex digits, and a clock time to text. Utf8 always gives valid
 * UTF-8 but loses lone surrogates, so a caller that needs the exact text asks IsValidUtf16 first
 * and falls back to Utf16Hex.
 */
#include "engine/formats/Encoding.h"

#include <cstdint>
#include <cstdio>

namespace kdc {
namespace {

// Writes one to four bytes by the size of c: U+20AC becomes E2 82 AC. It checks nothing, so the
// caller must have replaced surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A surrogate still here had no partner. The upper limit matters where wchar_t has 32 bits.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf16(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    // A high surrogate passes only with a low one right after it, and both are stepped over; one
    // at the end of the text falls to the next test.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

std::string Utf16Hex(const std::wstring& text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 4);
  // Writes the low 16 bits of each wchar_t: 0x00E9 becomes "00e9".
  for (wchar_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(static_cast<std::uint32_t>(c) >> shift) & 15];
  return out;
}

std::string IsoUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Fractions of a second are dropped. floor rounds down before 1970 too, so the time of day is
  // never negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace kdc
