#pragma once
// Security descriptors as SDDL text, as far as the machine needs them: owner, group, a DACL of
// access-allowed entries with their flags, rights as the file aliases or a number, SIDs as the
// common aliases or "S-1-...".
// Tests: native/SimFileSystemTest.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace kdc::sim {

struct SddlAce {
  std::wstring flags;  // "OICI", "ID", "IO"...
  std::uint32_t mask = 0;
  std::wstring sid;
};
struct Sddl {
  std::wstring owner, group;
  bool hasDacl = false, isProtected = false;
  std::vector<SddlAce> aces;
};

// The descriptor text parsed; false for anything the machine does not model.
bool ParseSddl(const std::wstring& text, Sddl& out);
// The descriptor as text again, rights in hexadecimal.
std::wstring SddlText(const Sddl& sddl);
// Whether an entry's flags ("OICIID") hold a two-letter flag.
bool HasFlag(const std::wstring& flags, const wchar_t* flag);
// The descriptor as the seam's EntrySecurity, and back.
EntrySecurity SecurityOf(const Sddl& sddl);
Sddl SddlOf(const EntrySecurity& security);

}  // namespace kdc::sim
