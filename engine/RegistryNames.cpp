#include "engine/RegistryNames.h"

namespace kdc {
namespace {

// Past any name or text Windows' registry keeps (a value of up to a megabyte is no text anyway).
constexpr std::uint32_t kLargestCapacity = 1u << 20;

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

}  // namespace kdc
