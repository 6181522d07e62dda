#include "platform/preview/WhatIfRegistry.h"

namespace kdc::preview {
namespace {

std::wstring JoinKey(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : name.empty() ? path : path + L"\\" + name;
}

}  // namespace

Win32Error WhatIfKey::OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) {
  const std::wstring full = JoinKey(path_, path);
  if (registry_.Gone(root_, full)) return kErrorFileNotFound;
  std::unique_ptr<IRegKey> inner;
  Win32Error error = key_->OpenSubKey(path, access, inner);
  if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(registry_, std::move(inner), root_, full);
  return error;
}

// Index n is the n-th subkey that is not gone, so a walk sees the key as the real run would.
Win32Error WhatIfKey::EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) {
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::wstring child;
    Win32Error error = key_->EnumSubKey(i, capacity, child);
    if (error != kErrorSuccess) return error;
    if (registry_.Gone(root_, JoinKey(path_, child))) continue;
    if (seen++ == index) {
      name = std::move(child);
      return kErrorSuccess;
    }
  }
}

// A child is named by its path from the root for the pretence; a name may hold a NUL, never a
// backslash, so the path stays one key's.
Win32Error WhatIfKey::OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) {
  const std::wstring full = JoinKey(path_, name);
  if (registry_.Gone(root_, full)) return kErrorFileNotFound;
  std::unique_ptr<IRegKey> inner;
  Win32Error error = key_->OpenChild(name, access, inner);
  if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(registry_, std::move(inner), root_, full);
  return error;
}

// As NtDeleteKey would: the handle must carry DELETE (the real open asked for it and would have
// failed without it) and the key must have no subkeys left.
Win32Error WhatIfKey::Delete() {
  std::wstring child;
  if (EnumSubKey(0, 256, child) == kErrorSuccess) return kErrorAccessDenied;
  if (path_.empty()) return kErrorAccessDenied;
  registry_.Pretend(root_, path_);
  return kErrorSuccess;
}

}  // namespace kdc::preview
