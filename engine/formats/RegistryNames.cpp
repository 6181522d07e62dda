/*
 * Helpers for registry names and values: reads that retry with more room, a test for user SIDs,
 * and the joining and splitting of full key paths. RegistryRootName supplies the root text, with
 * its closing backslash, to both FullKeyPath and SplitKeyPath, so the two agree on its spelling.
 */
#include "engine/formats/RegistryNames.h"

#include "platform/PathText.h"

namespace kdc {
namespace {

// Past any name or text Windows' registry keeps (a value of up to a megabyte is no text anyway).
constexpr std::uint32_t kLargestCapacity = 1u << 20;

// Doubles the room only while the answer is kErrorMoreData; any other result is returned at once.
// The first capacity must be above zero, or doubling would never grow it.
template <typename Read>
Win32Error ReadGrowing(std::uint32_t capacity, Read read) {
  for (;; capacity *= 2) {
    const Win32Error error = read(capacity);
    if (error != kErrorMoreData || capacity >= kLargestCapacity) return error;
  }
}

}  // namespace

Win32Error EnumSubKeyName(IRegKey& key, std::uint32_t index, std::wstring& name) {
  return ReadGrowing(kKeyNameCapacity, [&](std::uint32_t capacity) { return key.EnumSubKey(index, capacity, name); });
}

Win32Error QueryWholeString(IRegKey& key, const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                            RegValueType& type) {
  return ReadGrowing(capacity, [&](std::uint32_t size) { return key.QueryString(name, size, value, type); });
}

bool IsUserSid(const std::wstring& sid) {
  if (!StartsWithNoCase(sid, L"S-1-5-21-") && !StartsWithNoCase(sid, L"S-1-12-1-")) return false;
  // The end of the text is treated like a dash, so the last number is checked too: "S-1-5-21-1-2"
  // passes, while "S-1-5-21-", "S-1-5-21-1--2" and a "_Classes" suffix fail.
  std::size_t at = 9;  // both prefixes
  // Numbers separated by single dashes to the end: not a ".bak" entry of a damaged profile.
  for (bool digit = false; at <= sid.size(); ++at) {
    if (at == sid.size() || sid[at] == L'-') {
      if (!digit) return false;
      digit = false;
    } else if (sid[at] >= L'0' && sid[at] <= L'9') {
      digit = true;
    } else {
      return false;
    }
  }
  return true;
}

const wchar_t* RegistryRootName(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return L"HKEY_CLASSES_ROOT\\";
    case RegRoot::CurrentUser:
      return L"HKEY_CURRENT_USER\\";
    case RegRoot::LocalMachine:
      return L"HKEY_LOCAL_MACHINE\\";
    case RegRoot::Users:
      return L"HKEY_USERS\\";
    default:
      return L"*\\";
  }
}

std::wstring FullKeyPath(RegRoot root, const std::wstring& path) { return RegistryRootName(root) + path; }

bool SplitKeyPath(const std::wstring& fullPath, RegRoot& root, std::vector<std::wstring>& names) {
  names.clear();
  std::wstring rest;
  for (RegRoot candidate : {RegRoot::LocalMachine, RegRoot::Users}) {
    const std::wstring prefix = RegistryRootName(candidate);
    // The longer-than test refuses a bare root, which names no key.
    if (fullPath.size() > prefix.size() && EqualsNoCase(fullPath.substr(0, prefix.size()), prefix)) {
      root = candidate;
      rest = fullPath.substr(prefix.size());
    }
  }
  if (rest.empty()) return false;
  // Running up to and including the size catches a closing backslash: "A\" leaves an empty last
  // name and fails, "A\B" gives A and B. After a failure names may hold the parts read so far.
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
    if (end == start) return false;
    names.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace kdc
