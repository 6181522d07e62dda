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

Win32Error WhatIfKey::DeleteSubKey(const std::wstring& name, bool) {
  std::unique_ptr<IRegKey> child;
  if (Win32Error error = OpenSubKey(name, kKeyRead, child)) return error;
  std::wstring grandchild;
  // RegDeleteKey refuses a key that still has subkeys.
  if (child->EnumSubKey(0, 256, grandchild) == kErrorSuccess) return kErrorAccessDenied;
  // It opens the key for DELETE first: a key whose security refuses that stays.
  std::unique_ptr<IRegKey> forDelete;
  if (Win32Error error = key_->OpenSubKey(name, kDelete, forDelete)) return error;
  registry_.Pretend(root_, JoinKey(path_, name));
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
