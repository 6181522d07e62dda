#pragma once
// Reading what a run wrote, for the native and the Windows tests alike.
#include <string>
#include <vector>

#include "engine/pipeline/Report.h"

namespace kdc::test {

// Lines of a status text, without their "\r\n".
inline std::vector<std::wstring> StatusLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Text for a test's messages and byte comparisons: UTF-8, as a terminal shows it.
inline std::string Narrow(const std::wstring& text) { return Utf8(text); }

}  // namespace kdc::test
