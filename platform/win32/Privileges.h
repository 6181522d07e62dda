#pragma once
// Privileges the process holds but keeps off: enabled for one call alone and put back as they were,
// so the rest of the run holds no more than it did.
#include <windows.h>

#include <initializer_list>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

class ScopedPrivileges {
 public:
  // Up to two privilege names (SE_BACKUP_NAME, SE_RESTORE_NAME, ...). A privilege the token lacks
  // stays off; the call that needs it then fails as it would without.
  explicit ScopedPrivileges(std::initializer_list<const wchar_t*> names);
  ~ScopedPrivileges();
  ScopedPrivileges(const ScopedPrivileges&) = delete;
  ScopedPrivileges& operator=(const ScopedPrivileges&) = delete;

 private:
  struct Privileges {
    DWORD count;
    LUID_AND_ATTRIBUTES entries[2];
  };
  UniqueHandle token_;
  Privileges previous_ = {};
  bool adjusted_ = false;
};

}  // namespace kdc::win32
