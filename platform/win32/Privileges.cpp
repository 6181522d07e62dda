#include "platform/win32/Privileges.h"

namespace kdc::win32 {

ScopedPrivileges::ScopedPrivileges(std::initializer_list<const wchar_t*> names) {
  if (names.size() == 0 || names.size() > 2) return;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) return;
  Privileges wanted = {static_cast<DWORD>(names.size()), {}};
  DWORD i = 0;
  for (const wchar_t* name : names) {
    if (!::LookupPrivilegeValueW(nullptr, name, &wanted.entries[i].Luid)) return;
    wanted.entries[i++].Attributes = SE_PRIVILEGE_ENABLED;
  }
  DWORD size = sizeof(previous_);
  adjusted_ = ::AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                                      sizeof(previous_), reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), &size);
}

ScopedPrivileges::~ScopedPrivileges() {
  if (adjusted_)
    ::AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), 0, nullptr, nullptr);
}

}  // namespace kdc::win32
