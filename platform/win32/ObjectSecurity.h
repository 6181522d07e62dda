#pragma once
// An object's owner and the access its DACL allows, read through a handle the caller holds.
#include <windows.h>
#include <aclapi.h>

#include "platform/FileSystem.h"

namespace kdc::win32 {

// GetSecurityInfo on handle (opened with READ_CONTROL): the owner and each allowing entry.
DWORD ReadObjectSecurity(HANDLE handle, SE_OBJECT_TYPE type, EntrySecurity& out);

}  // namespace kdc::win32
