#include "platform/win32/ObjectSecurity.h"

#include "platform/win32/SidText.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

DWORD ReadObjectSecurity(HANDLE handle, SE_OBJECT_TYPE type, EntrySecurity& out) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (DWORD error = ::GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                      nullptr, &dacl, nullptr, &raw))
    return error;
  UniqueLocalMemory descriptor(raw);
  EntrySecurity security;
  if (!owner || !SidText(owner, security.ownerSid)) return ERROR_INVALID_SID;
  security.hasDacl = dacl != nullptr;
  for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return ::GetLastError();
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // A conditional (callback) entry grants as a plain one does when its condition holds.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    AllowedAccess access;
    if (!SidText(const_cast<DWORD*>(&allowed->SidStart), access.sid)) return ERROR_INVALID_SID;
    access.mask = allowed->Mask;
    access.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    security.allowed.push_back(std::move(access));
  }
  out = std::move(security);
  return ERROR_SUCCESS;
}

}  // namespace kdc::win32
