#include "engine/formats/NumberPatterns.h"

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kNumberAndDigit[] = L"_nnnn_n";
constexpr wchar_t kNumber[] = L"_nnnn";

const wchar_t* Token(NumberPattern pattern) {
  return pattern == NumberPattern::NumberAndDigit ? kNumberAndDigit : kNumber;
}

std::wstring NumberText(NumberPattern pattern, int number, int digit) {
  wchar_t text[8];
  if (pattern == NumberPattern::NumberAndDigit)
    std::swprintf(text, 8, L"_%04i_%i", number, digit);
  else
    std::swprintf(text, 8, L"_%04i", number);
  return text;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads "_dddd_d" or "_dddd" at name[at]; the text the formatter gives for the value read.
bool ReadNumber(const std::wstring& name, std::size_t at, NumberPattern pattern, int& number, int& digit) {
  if (name[at] != L'_') return false;
  number = 0;
  for (std::size_t i = 1; i <= 4; ++i) {
    if (!IsDigit(name[at + i])) return false;
    number = number * 10 + (name[at + i] - L'0');
  }
  digit = 0;
  if (pattern == NumberPattern::Number) return true;
  if (name[at + 5] != L'_' || !IsDigit(name[at + 6])) return false;
  digit = name[at + 6] - L'0';
  return true;
}

// A listed name matches the template when a formed name equals it without regard to case: the
// literal parts compare folded and every pattern place holds the same number.
bool MatchTemplate(const std::wstring& name, const std::wstring& tmpl, NumberPattern pattern, int& number, int& digit) {
  if (name.size() != tmpl.size()) return false;
  const std::wstring token = Token(pattern);
  bool seen = false;
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl.compare(i, token.size(), token) == 0) {
      int n, d;
      if (!ReadNumber(name, i, pattern, n, d)) return false;
      if (seen && (n != number || d != digit)) return false;
      number = n, digit = d, seen = true;
      i += token.size();
      continue;
    }
    if (ToUpperAscii(name[i]) != ToUpperAscii(tmpl[i])) return false;
    ++i;
  }
  return seen;
}

// A listing answers for the existence test only when the pattern sits in the last name and that
// name is compared as written: plain ASCII, no separator, stream or wildcard, no trailing dot or blank.
bool ListingAnswers(const std::wstring& entry, std::size_t slash, NumberPattern pattern) {
  if (slash == std::wstring::npos || slash == 0) return false;
  if (entry.find(Token(pattern)) < slash) return false;
  const std::wstring name = entry.substr(slash + 1);
  if (name.back() == L'.' || name.back() == L' ') return false;
  return std::all_of(name.begin(), name.end(), [](wchar_t c) {
    return c >= 0x20 && c < 0x7F && c != L'/' && c != L':' && c != L'*' && c != L'?';
  });
}

void EveryNumber(const std::wstring& entry, NumberPattern pattern,
                 const std::function<void(const std::wstring&)>& visit) {
  const int digits = pattern == NumberPattern::NumberAndDigit ? 10 : 1;
  for (int number = 0; number <= 9999; ++number)
    for (int digit = 0; digit < digits; ++digit) visit(FormNumberedPath(entry, pattern, number, digit));
}

}  // namespace

NumberPattern FindNumberPattern(const std::wstring& entry) {
  std::size_t at = entry.find(kNumberAndDigit);
  if (at != std::wstring::npos && at != 0) return NumberPattern::NumberAndDigit;
  at = entry.find(kNumber);
  if (at != std::wstring::npos && at != 0) return NumberPattern::Number;
  return NumberPattern::None;
}

std::wstring FormNumberedPath(const std::wstring& entry, NumberPattern pattern, int number, int digit) {
  const std::wstring token = Token(pattern);
  const std::wstring text = NumberText(pattern, number, digit);
  std::wstring out;
  out.reserve(entry.size());
  std::size_t start = 0;
  for (std::size_t at; (at = entry.find(token, start)) != std::wstring::npos; start = at + token.size())
    out.append(entry, start, at - start).append(text);
  out.append(entry, start, std::wstring::npos);
  return out;
}

void ForEachNumberedPath(IFileSystem& files, const std::wstring& entry, NumberPattern pattern,
                         PatternExpansion expansion, const std::function<void(const std::wstring&)>& visit,
                         const std::function<void(const std::wstring&, Win32Error)>& cannotList) {
  const std::size_t slash = entry.rfind(L'\\');
  if (expansion == PatternExpansion::EveryNumber || !ListingAnswers(entry, slash, pattern))
    return EveryNumber(entry, pattern, visit);
  // Every formed path is as long as the entry: one too long for a path buffer is never found.
  if (!FitsMaxPath(entry)) return;
  const std::wstring folder = entry.substr(0, slash);
  std::vector<FindEntry> listing;
  if (const Win32Error error = files.ListEntries(folder + L"\\*.*", listing)) {
    // No folder, nothing in it. A folder that is there but refuses to be listed still answers
    // single look-ups, at a hundred thousand times the cost: said, so that it is never silent.
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return;
    const std::uint32_t attributes = files.GetAttributes(folder);
    if (attributes == kInvalidFileAttributes || !(attributes & kFileAttributeDirectory)) return;
    if (cannotList) cannotList(folder, error);
    return EveryNumber(entry, pattern, visit);
  }
  const std::wstring tmpl = entry.substr(slash + 1);
  std::vector<std::pair<int, int>> found;
  for (const auto& item : listing) {
    int number = 0, digit = 0;
    if (MatchTemplate(item.name, tmpl, pattern, number, digit)) found.emplace_back(number, digit);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const auto& [number, digit] : found) visit(FormNumberedPath(entry, pattern, number, digit));
}

}  // namespace kdc
