#pragma once
// Reading a driver information (INF) file the way SetupAPI reads it, as far as the run needs it:
// its text encoding, sections, entries, quotes, comments, line continuations and %token% strings.
// Tests: native/DriverPackagesTest.cpp.
#include <cstdint>
#include <string>
#include <vector>

namespace kdc {

// UTF-16LE after its byte-order mark, UTF-8 with or without one, else ANSI. False when the bytes
// are none of these (a NUL byte without the UTF-16 mark, malformed UTF-8 after its mark, an odd
// number of UTF-16 bytes): such a file is not guessed at.
bool DecodeInfText(const std::vector<std::uint8_t>& bytes, std::wstring& text);

// Strict UTF-8 from start to the end: no overlong forms, no surrogates, nothing above U+10FFFF.
// False, text untouched, on anything else.
bool DecodeUtf8(const std::vector<std::uint8_t>& bytes, std::size_t start, std::wstring& text);

struct InfFacts {
  std::wstring provider;                  // [Version] Provider, %tokens% resolved
  std::vector<std::wstring> hardwareIds;  // every id the model sections list, in file order
};

// Never fails: a damaged file gives what could be read of it. When nameComparisons is given it
// counts the comparisons of section names with model-section names, which stay near
// sections x log(manufacturer entries) whatever the file holds.
InfFacts ReadInfFacts(const std::wstring& text, std::uint64_t* nameComparisons = nullptr);

}  // namespace kdc
