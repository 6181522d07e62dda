#include "platform/win32/Win32Registry.h"

#include <vector>

namespace kdc::win32 {
namespace {

// Advapi32 is always loaded: this program imports its other registry functions. RegDeleteKeyExW is
// looked up rather than imported, so the program still starts on a Windows that lacks it.
RegDeleteKeyExFunction FindRegDeleteKeyEx() {
  HMODULE advapi32 = ::GetModuleHandleW(L"advapi32.dll");
  return advapi32 ? reinterpret_cast<RegDeleteKeyExFunction>(
                        reinterpret_cast<void*>(::GetProcAddress(advapi32, "RegDeleteKeyExW")))
                  : nullptr;
}

}  // namespace

class Win32RegKey : public IRegKey {
 public:
  Win32RegKey(Win32Registry& owner, UniqueKey key) : owner_(owner), key_(std::move(key)) {}

  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    UniqueKey key;
    LONG error = ::RegOpenKeyExW(key_.get(), path.c_str(), 0, access, key.put());
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    out = std::make_unique<Win32RegKey>(owner_, std::move(key));
    return ERROR_SUCCESS;
  }

  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD length = capacity;
    LONG error = ::RegEnumKeyExW(key_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    name.assign(buffer.data(), length);
    return ERROR_SUCCESS;
  }

  // The text up to its first terminator; it and a terminator must fit the capacity.
  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override {
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD bytes = capacity * sizeof(wchar_t);
    DWORD kind = REG_NONE;
    LONG error = ::RegQueryValueExW(key_.get(), name.c_str(), nullptr, &kind,
                                    reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    std::size_t length = 0;
    while (length < bytes / sizeof(wchar_t) && buffer[length] != L'\0') ++length;
    if (length + 1 > capacity) return ERROR_MORE_DATA;
    value.assign(buffer.data(), length);
    type = kind == REG_SZ ? RegValueType::String : kind == REG_EXPAND_SZ ? RegValueType::ExpandString
                                                                        : RegValueType::Other;
    return ERROR_SUCCESS;
  }

  Win32Error DeleteSubKey(const std::wstring& name, bool useDeleteKeyEx) override {
    if (!useDeleteKeyEx) return static_cast<Win32Error>(::RegDeleteKeyW(key_.get(), name.c_str()));
    const RegDeleteKeyExFunction deleteKeyEx = FindRegDeleteKeyEx();
    if (!deleteKeyEx) return ERROR_CALL_NOT_IMPLEMENTED;
    // The view bits of this key: none, as no key is opened with a view flag.
    return static_cast<Win32Error>(deleteKeyEx(key_.get(), name.c_str(), 0, 0));
  }

  Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD length = capacity;
    LONG error = ::RegEnumValueW(key_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    name.assign(buffer.data(), length);
    return ERROR_SUCCESS;
  }

  Win32Error DeleteValue(const std::wstring& name) override {
    return static_cast<Win32Error>(::RegDeleteValueW(key_.get(), name.c_str()));
  }

  Win32Error SetString(const std::wstring& name, const std::wstring& value) override {
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return static_cast<Win32Error>(::RegSetValueExW(key_.get(), name.c_str(), 0, REG_SZ,
                                                    reinterpret_cast<const BYTE*>(value.c_str()), bytes));
  }

 private:
  Win32Registry& owner_;
  UniqueKey key_;
};

namespace {

HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRoot::Users: return HKEY_USERS;
    default: return nullptr;
  }
}

}  // namespace

Win32Error Win32Registry::OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                                  std::unique_ptr<IRegKey>& out) {
  HKEY rootKey = RootKey(root);
  if (!rootKey) return ERROR_INVALID_HANDLE;
  UniqueKey key;
  LONG error = ::RegOpenKeyExW(rootKey, path.c_str(), 0, access, key.put());
  if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
  out = std::make_unique<Win32RegKey>(*this, std::move(key));
  return ERROR_SUCCESS;
}

Win32Error Win32Registry::CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                                    std::unique_ptr<IRegKey>& out) {
  HKEY rootKey = RootKey(root);
  if (!rootKey) return ERROR_INVALID_HANDLE;
  UniqueKey key;
  LONG error = ::RegCreateKeyExW(rootKey, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                 key.put(), nullptr);
  if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
  out = std::make_unique<Win32RegKey>(*this, std::move(key));
  return ERROR_SUCCESS;
}

bool Win32Registry::HasRegDeleteKeyEx() { return FindRegDeleteKeyEx() != nullptr; }

}  // namespace kdc::win32
