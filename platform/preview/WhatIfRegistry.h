#pragma once
#include <memory>
#include <set>
#include <string>

#include "platform/Registry.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

class WhatIfRegistry;

class WhatIfKey : public IRegKey {
 public:
  WhatIfKey(WhatIfRegistry& registry, std::unique_ptr<IRegKey> key, RegRoot root, std::wstring path)
      : registry_(registry), key_(std::move(key)), root_(root), path_(std::move(path)) {}
  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override;
  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override;
  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override;
  Win32Error OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) override;
  bool IsLink() override { return key_->IsLink(); }
  Win32Error ReadSecurity(EntrySecurity& out) override { return key_->ReadSecurity(out); }
  Win32Error Delete() override;
  Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override;
  Win32Error DeleteValue(const std::wstring& name) override;
  // Writing is only pretended: a preview stores nothing.
  Win32Error SetString(const std::wstring&, const std::wstring&) override;
  Win32Error EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                       std::vector<std::uint8_t>& data) override;
  // A preview puts nothing back.
  Win32Error SetValue(const std::wstring&, std::uint32_t, const std::vector<std::uint8_t>&) override {
    return kErrorCallNotImplemented;
  }
  Win32Error CreateChild(const std::wstring&, std::uint32_t, std::unique_ptr<IRegKey>&, bool&) override {
    return kErrorCallNotImplemented;
  }

 private:
  WhatIfRegistry& registry_;
  std::unique_ptr<IRegKey> key_;
  RegRoot root_;
  std::wstring path_;
};

class WhatIfRegistry : public IRegistry {
 public:
  WhatIfRegistry(IRegistry& registry, Pretence& pretence) : registry_(registry), pretence_(pretence) {}

  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override {
    if (Gone(root, path)) return kErrorFileNotFound;
    std::unique_ptr<IRegKey> inner;
    // With the access the real run asks for, so a key it could not open fails here too. Opening
    // changes nothing, and this layer never calls a changing operation on what it opened.
    Win32Error error = registry_.OpenKey(root, path, access, inner);
    if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(*this, std::move(inner), root, path);
    return error;
  }
  // A preview may load a user's hive to read it; it deletes nothing in it.
  Win32Error LoadHive(const std::wstring& name, const std::wstring& file) override {
    return registry_.LoadHive(name, file);
  }
  Win32Error UnloadHive(const std::wstring& name) override { return registry_.UnloadHive(name); }
  Win32Error OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    std::unique_ptr<IRegKey> inner;
    Win32Error error = registry_.OpenRoot(root, access, inner);
    if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(*this, std::move(inner), root, L"");
    return error;
  }
  // A key that is not there yet cannot be opened for pretence: only an existing one is.
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override {
    ++pretence_.changes;
    return OpenKey(root, path, access, out);
  }

  bool Gone(RegRoot root, const std::wstring& path) const { return gone_[static_cast<int>(root)].Contains(path); }
  void Pretend(RegRoot root, const std::wstring& path) {
    gone_[static_cast<int>(root)].Add(path);
    ++pretence_.changes;
  }
  bool ValueGone(RegRoot root, const std::wstring& path, const std::wstring& name) const {
    return goneValues_.count(ValueKey(root, path, name)) != 0;
  }
  void PretendValueGone(RegRoot root, const std::wstring& path, const std::wstring& name) {
    goneValues_.insert(ValueKey(root, path, name));
    ++pretence_.changes;
  }
  void PretendChange() { ++pretence_.changes; }

 private:
  IRegistry& registry_;
  Pretence& pretence_;
  GoneSet gone_[5];  // one per root
  std::set<std::wstring> goneValues_;

  static std::wstring ValueKey(RegRoot root, const std::wstring& path, const std::wstring& name) {
    return std::to_wstring(static_cast<int>(root)) + L'|' + Folded(path) + L'\0' + Folded(name);
  }
};

}  // namespace kdc::preview
