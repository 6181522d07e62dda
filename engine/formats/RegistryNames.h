#pragma once
// Names and texts read from the registry whole, however long: a read that does not fit is asked
// again with a larger buffer instead of ending the walk.
// Tests: native/UserProfilesTest.cpp, native/RegistryCleanupTest.cpp,
//  native/PreviewPlatformTest.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kdc {

// A key name's buffer: 255 characters, the longest Windows allows, and the terminator.
inline constexpr std::uint32_t kKeyNameCapacity = 256;

// The whole counted name of the subkey at index: kErrorNoMoreItems past the last, another error
// when the subkeys cannot be read.
Win32Error EnumSubKeyName(IRegKey& key, std::uint32_t index, std::wstring& name);

// A string value read whole, starting from a buffer of capacity characters.
Win32Error QueryWholeString(IRegKey& key, const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                            RegValueType& type);

// Whether the SID is a person's account: a local or domain account (S-1-5-21-...) or a cloud
// account (S-1-12-1-...); not SYSTEM, the service accounts, nor the Default profile.
bool IsUserSid(const std::wstring& sid);

// "HKEY_LOCAL_MACHINE\\" and the like: how lines and the report begin a key's full path.
const wchar_t* RegistryRootName(RegRoot root);
// The root's name and the path below it.
std::wstring FullKeyPath(RegRoot root, const std::wstring& path);

// A key's full path ("HKEY_LOCAL_MACHINE\\..." or "HKEY_USERS\\...") split into its root and the keys
// below it, each a whole name (none empty); false for any other root or an empty name.
bool SplitKeyPath(const std::wstring& fullPath, RegRoot& root, std::vector<std::wstring>& names);

}  // namespace kdc
