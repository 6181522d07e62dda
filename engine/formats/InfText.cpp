#include "engine/formats/InfText.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

void AppendCodePoint(std::wstring& text, std::uint32_t c) {
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    text += static_cast<wchar_t>(c);
  }
}

bool DecodeUtf16(const std::vector<std::uint8_t>& b, std::size_t start, std::wstring& text) {
  if ((b.size() - start) % 2 != 0) return false;
  text.reserve((b.size() - start) / 2);
  for (std::size_t i = start; i < b.size(); i += 2) {
    std::uint32_t unit = b[i] | (b[i + 1] << 8);
    if (sizeof(wchar_t) == 2) {
      text += static_cast<wchar_t>(unit);
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < b.size()) {
      std::uint32_t low = b[i + 2] | (b[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendCodePoint(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    text += (unit >= 0xD800 && unit < 0xE000) ? kReplacement : static_cast<wchar_t>(unit);
  }
  return true;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring Trimmed(const std::wstring& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Quotes group text, "" inside quotes stands for one quote; the quotes themselves go.
std::wstring Unquoted(const std::wstring& field) {
  std::wstring out;
  bool quoted = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != L'"') {
      out += field[i];
    } else if (quoted && i + 1 < field.size() && field[i + 1] == L'"') {
      out += L'"';
      ++i;
    } else {
      quoted = !quoted;
    }
  }
  return out;
}

struct Entry {
  std::wstring key;                  // before the first "=" outside quotes; may be empty
  std::wstring value;                // everything after it, trimmed, quotes kept
  std::vector<std::wstring> fields;  // the value split at commas outside quotes, trimmed, unquoted
};

struct Section {
  std::wstring name;  // upper-cased
  std::vector<Entry> entries;
};

Entry ParseEntry(const std::wstring& line) {
  Entry entry;
  bool quoted = false;
  std::size_t valueStart = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == L'"') quoted = !quoted;
    if (line[i] == L'=' && !quoted) {
      entry.key = Unquoted(Trimmed(line.substr(0, i)));
      valueStart = i + 1;
      break;
    }
  }
  entry.value = Trimmed(line.substr(valueStart));
  quoted = false;
  std::wstring field;
  for (wchar_t c : entry.value) {
    if (c == L'"') quoted = !quoted;
    if (c == L',' && !quoted) {
      entry.fields.push_back(Unquoted(Trimmed(field)));
      field.clear();
    } else {
      field += c;
    }
  }
  entry.fields.push_back(Unquoted(Trimmed(field)));
  return entry;
}

// Physical lines joined where one ends in a backslash, with comments (";" outside quotes) cut off.
std::vector<std::wstring> LogicalLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring pending;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    bool quoted = false;
    std::size_t cut = start;
    for (; cut < end; ++cut) {
      if (text[cut] == L'"') quoted = !quoted;
      if (text[cut] == L';' && !quoted) break;
    }
    std::wstring line = Trimmed(text.substr(start, cut - start));
    if (!line.empty() && line.back() == L'\\') {
      line.pop_back();
      pending += line;
    } else {
      lines.push_back(pending + line);
      pending.clear();
    }
    start = end + 1;
  }
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

std::vector<Section> ParseSections(const std::wstring& text) {
  std::vector<Section> sections;
  bool inSection = false;
  for (const auto& line : LogicalLines(text)) {
    if (line.empty()) continue;
    if (line[0] == L'[') {
      const std::size_t close = line.find(L']');
      // A header without its bracket belongs to no section; nor does what follows it.
      inSection = close != std::wstring::npos;
      if (inSection) sections.push_back({ToUpperAscii(Trimmed(line.substr(1, close - 1))), {}});
      continue;
    }
    if (inSection) sections.back().entries.push_back(ParseEntry(line));
  }
  return sections;
}

using StringTable = std::map<std::wstring, std::wstring>;  // by upper-cased key

// Name order that counts its comparisons when asked to; looks up views without copying them.
struct CountingLess {
  using is_transparent = void;
  std::uint64_t* count = nullptr;
  bool operator()(std::wstring_view a, std::wstring_view b) const {
    if (count) ++*count;
    return a < b;
  }
};

// [Strings] first; a localised [Strings.xxxx] only adds what [Strings] lacks.
StringTable Strings(const std::vector<Section>& sections) {
  StringTable table;
  for (bool localised : {false, true})
    for (const auto& section : sections) {
      const bool plain = section.name == L"STRINGS";
      if (localised ? section.name.rfind(L"STRINGS.", 0) != 0 : !plain) continue;
      for (const auto& entry : section.entries)
        if (!entry.key.empty()) table.emplace(ToUpperAscii(entry.key), Unquoted(entry.value));
    }
  return table;
}

// %token% becomes its [Strings] value and %% one percent sign; an unknown token stays as written.
std::wstring Resolved(const std::wstring& text, const StringTable& strings) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
    if (close == std::wstring::npos) {
      out += text[i++];
      continue;
    }
    const std::wstring token = text.substr(i + 1, close - i - 1);
    auto found = token.empty() ? strings.end() : strings.find(ToUpperAscii(token));
    out += token.empty() ? L"%" : found != strings.end() ? found->second : text.substr(i, close - i + 1);
    i = close + 1;
  }
  return out;
}

}  // namespace

bool DecodeUtf8(const std::vector<std::uint8_t>& b, std::size_t start, std::wstring& text) {
  std::wstring out;
  out.reserve(b.size() - start);
  for (std::size_t i = start; i < b.size();) {
    const std::uint8_t lead = b[i];
    std::uint32_t c;
    std::size_t more;
    if (lead < 0x80) {
      c = lead, more = 0;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      c = lead & 0x1F, more = 1;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      c = lead & 0x0F, more = 2;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      c = lead & 0x07, more = 3;
    } else {
      return false;
    }
    if (b.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (b[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLowest[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    AppendCodePoint(out, c);
    i += more + 1;
  }
  text = std::move(out);
  return true;
}

bool DecodeInfText(const std::vector<std::uint8_t>& bytes, std::wstring& text) {
  text.clear();
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return DecodeUtf16(bytes, 2, text);
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return DecodeUtf8(bytes, 3, text);
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return false;
  if (DecodeUtf8(bytes, 0, text)) return true;
  // ANSI: each byte as the character of that value. Exact for ASCII, which is all the rules
  // compare; other letters of the code page only need to stay other letters.
  text.assign(bytes.begin(), bytes.end());
  return true;
}

InfFacts ReadInfFacts(const std::wstring& text, std::uint64_t* nameComparisons) {
  const std::vector<Section> sections = ParseSections(text);
  const StringTable strings = Strings(sections);
  InfFacts facts;
  // Upper-cased model-section names from [Manufacturer]. A set, so that a file with many sections
  // and many manufacturer entries costs a look-up per section, not a comparison with every entry.
  std::set<std::wstring, CountingLess> models(CountingLess{nameComparisons});
  std::size_t longest = 0;
  for (const auto& section : sections) {
    for (const auto& entry : section.entries) {
      if (section.name == L"VERSION" && ToUpperAscii(entry.key) == L"PROVIDER" && facts.provider.empty())
        facts.provider = Resolved(Unquoted(entry.value), strings);
      if (section.name == L"MANUFACTURER" && !entry.fields[0].empty())
        longest = std::max(longest, models.insert(ToUpperAscii(Resolved(entry.fields[0], strings))).first->size());
    }
  }
  // A model section may be decorated for the platforms it serves ("Models.NTamd64"): the name
  // itself or any part of it before a dot.
  auto isModelSection = [&](const std::wstring& name) {
    const std::wstring_view view = name;
    if (models.count(view)) return true;
    for (std::size_t dot = name.find(L'.'); dot != std::wstring::npos && dot <= longest; dot = name.find(L'.', dot + 1))
      if (models.count(view.substr(0, dot))) return true;
    return false;
  };
  for (const auto& section : sections) {
    if (!isModelSection(section.name)) continue;
    for (const auto& entry : section.entries)
      for (std::size_t i = 1; i < entry.fields.size(); ++i) {  // the first field names the install section
        std::wstring id = Trimmed(Resolved(entry.fields[i], strings));
        if (!id.empty()) facts.hardwareIds.push_back(std::move(id));
      }
  }
  return facts;
}

}  // namespace kdc
