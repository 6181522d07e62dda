#pragma once
#include <string>

namespace kdc {

// Upper-cases ASCII letters only, as the C-locale run-time does on Windows; other characters are
// kept, so an upper-case ASCII marker can never match by accident.
inline std::wstring ToUpperAscii(std::wstring text) {
  for (auto& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

// Windows paths and command lines live in 260-character buffers, terminator included.
inline constexpr std::size_t kMaxPathChars = 260;
inline bool FitsMaxPath(const std::wstring& text) { return text.size() < kMaxPathChars; }

}  // namespace kdc
