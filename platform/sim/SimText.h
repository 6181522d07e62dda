#pragma once
#include <string>

namespace kdc::sim {

// Windows compares names of files, keys and services without regard to letter case.
inline wchar_t FoldCase(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

inline bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

inline std::wstring FoldedCopy(std::wstring text) {
  for (auto& c : text) c = FoldCase(c);
  return text;
}

}  // namespace kdc::sim
