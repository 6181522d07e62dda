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

Win32Error WhatIfKey::QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                                  RegValueType& type) {
  if (registry_.ValueGone(root_, path_, name)) return kErrorFileNotFound;
  return key_->QueryString(name, capacity, value, type);
}

// Index n is the n-th value that is not gone, as for subkeys.
Win32Error WhatIfKey::EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) {
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::wstring value;
    Win32Error error = key_->EnumValueName(i, capacity, value);
    if (error != kErrorSuccess) return error;
    if (registry_.ValueGone(root_, path_, value)) continue;
    if (seen++ == index) {
      name = std::move(value);
      return kErrorSuccess;
    }
  }
}

// Values already pretended gone are skipped, as EnumValueName skips them.
Win32Error WhatIfKey::EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                                std::vector<std::uint8_t>& data) {
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::wstring value;
    Win32Error error = key_->EnumValue(i, value, type, data);
    if (error != kErrorSuccess) return error;
    if (registry_.ValueGone(root_, path_, value)) continue;
    if (seen++ == index) {
      name = std::move(value);
      return kErrorSuccess;
    }
  }
}

Win32Error WhatIfKey::DeleteValue(const std::wstring& name) {
  if (registry_.ValueGone(root_, path_, name)) return kErrorFileNotFound;
  std::wstring value;
  RegValueType type = RegValueType::Other;
  const Win32Error error = key_->QueryString(name, 1, value, type);
  if (error != kErrorSuccess && error != kErrorMoreData) return error;
  registry_.PretendValueGone(root_, path_, name);
  return kErrorSuccess;
}

Win32Error WhatIfKey::SetString(const std::wstring&, const std::wstring&) {
  registry_.PretendChange();
  return kErrorSuccess;
}

}  // namespace kdc::preview
