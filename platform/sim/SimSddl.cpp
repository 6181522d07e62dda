#include "platform/sim/SimSddl.h"

#include <string>
#include <utility>

namespace kdc::sim {
namespace {

const std::pair<const wchar_t*, const wchar_t*> kSidAliases[] = {
    {L"SY", L"S-1-5-18"}, {L"BA", L"S-1-5-32-544"}, {L"BU", L"S-1-5-32-545"}, {L"AU", L"S-1-5-11"}, {L"WD", L"S-1-1-0"},
    {L"CO", L"S-1-3-0"},  {L"PS", L"S-1-5-10"},     {L"LS", L"S-1-5-19"},     {L"NS", L"S-1-5-20"}};
const std::pair<const wchar_t*, std::uint32_t> kRightAliases[] = {
    {L"FA", 0x1F01FF}, {L"FR", 0x120089}, {L"FW", 0x120116}, {L"FX", 0x1200A0},
    {L"GA", 0x1F01FF}, {L"GR", 0x120089}, {L"GW", 0x120116}, {L"GX", 0x1200A0}};

bool SidFromText(const std::wstring& text, std::wstring& sid) {
  for (const auto& [alias, full] : kSidAliases)
    if (text == alias) return sid = full, true;
  if (text.rfind(L"S-1-", 0) != 0) return false;
  sid = text;
  return true;
}

bool RightsFromText(const std::wstring& text, std::uint32_t& mask) {
  for (const auto& [alias, value] : kRightAliases)
    if (text == alias) return mask = value, true;
  if (text.rfind(L"0x", 0) != 0 || text.size() < 3) return false;
  try {
    std::size_t used = 0;
    mask = static_cast<std::uint32_t>(std::stoul(text.substr(2), &used, 16));
    return used == text.size() - 2;
  } catch (...) {
    return false;
  }
}

std::wstring HexRights(std::uint32_t mask) {
  for (const auto& [alias, value] : kRightAliases)
    if (value == mask) return alias;
  wchar_t text[16];
  swprintf(text, 16, L"0x%x", mask);
  return text;
}

}  // namespace

bool ParseSddl(const std::wstring& text, Sddl& out) {
  out = {};
  std::size_t i = 0;
  auto sidUntilNext = [&](std::wstring& sid) {
    std::size_t end = i;
    while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == L':' &&
                                  (text[end] == L'O' || text[end] == L'G' || text[end] == L'D' || text[end] == L'S')))
      ++end;
    const bool ok = SidFromText(text.substr(i, end - i), sid);
    i = end;
    return ok;
  };
  while (i + 1 < text.size()) {
    const wchar_t part = text[i];
    if (text[i + 1] != L':') return false;
    i += 2;
    if (part == L'O' || part == L'G') {
      if (!sidUntilNext(part == L'O' ? out.owner : out.group)) return false;
    } else if (part == L'D') {
      out.hasDacl = true;
      while (i < text.size() && text[i] != L'(') {
        if (text[i] == L'P') out.isProtected = true;
        ++i;
      }
      while (i < text.size() && text[i] == L'(') {
        const std::size_t close = text.find(L')', i);
        if (close == std::wstring::npos) return false;
        std::vector<std::wstring> fields;
        for (std::size_t start = i + 1;;) {
          const std::size_t semi = std::min(text.find(L';', start), close);
          fields.push_back(text.substr(start, semi - start));
          if (semi == close) break;
          start = semi + 1;
        }
        SddlAce ace;
        if (fields.size() != 6 || fields[0] != L"A" || !RightsFromText(fields[2], ace.mask) ||
            !SidFromText(fields[5], ace.sid))
          return false;
        ace.flags = fields[1];
        out.aces.push_back(std::move(ace));
        i = close + 1;
      }
    } else {
      return false;
    }
  }
  return i == text.size() && (out.hasDacl || !out.owner.empty());
}

std::wstring SddlText(const Sddl& sddl) {
  std::wstring text;
  if (!sddl.owner.empty()) text += L"O:" + sddl.owner;
  if (!sddl.group.empty()) text += L"G:" + sddl.group;
  if (sddl.hasDacl) {
    text += sddl.isProtected ? L"D:P" : L"D:";
    for (const auto& ace : sddl.aces) text += L"(A;" + ace.flags + L";" + HexRights(ace.mask) + L";;;" + ace.sid + L")";
  }
  return text;
}

bool HasFlag(const std::wstring& flags, const wchar_t* flag) {
  for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
    if (flags.compare(i, 2, flag) == 0) return true;
  return false;
}

EntrySecurity SecurityOf(const Sddl& sddl) {
  EntrySecurity security{sddl.owner, sddl.hasDacl, {}};
  for (const auto& ace : sddl.aces) security.allowed.push_back({ace.sid, ace.mask, HasFlag(ace.flags, L"IO")});
  return security;
}

Sddl SddlOf(const EntrySecurity& security) {
  Sddl sddl;
  sddl.owner = security.ownerSid;
  sddl.hasDacl = security.hasDacl;
  for (const auto& entry : security.allowed)
    sddl.aces.push_back({entry.inheritOnly ? L"IO" : L"", entry.mask, entry.sid});
  return sddl;
}

}  // namespace kdc::sim
