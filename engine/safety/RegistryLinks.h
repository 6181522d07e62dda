#pragma once
// Registry keys opened as themselves: a registry link, which any user may make in their own hive,
// is never followed out of the maker's keys.
// Tests: native/RegistryCleanupTest.cpp, native/HiveRestoreHostileTest.cpp,
//  win32/win_registry_test.cpp.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace kdc {

// Opens root\path one key at a time, each as itself: a registry link on the way, the last key's
// included, is not followed (kErrorFileNotFound, and linkAt names it).
Win32Error OpenKeyWithoutLinks(IRegistry& registry, RegRoot root, const std::wstring& path, std::uint32_t access,
                               std::unique_ptr<IRegKey>& out, std::wstring& linkAt);

}  // namespace kdc
