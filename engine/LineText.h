#pragma once
// "\n"-separated texts: every item ends with "\n"; empty pieces carry nothing.
#include <string>
#include <vector>

namespace kdc {

inline std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) items.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return items;
}

}  // namespace kdc
