#include "platform/win32/Win32Registry.h"

#include <winternl.h>

#include <vector>

#include "platform/PathText.h"
#include "platform/win32/FileHandle.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// Keys opened by their counted names, relative to a handle, have no Win32 form.
struct NtRegistryCalls {
  using OpenKeyExFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
  using DeleteKeyFn = NTSTATUS(NTAPI*)(HANDLE);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  OpenKeyExFn openKeyEx = nullptr;
  DeleteKeyFn deleteKey = nullptr;
  StatusToErrorFn statusToError = nullptr;
  bool Usable() const { return openKeyEx && deleteKey && statusToError; }
};

const NtRegistryCalls& Nt() {
  static const NtRegistryCalls calls = [] {
    NtRegistryCalls found;
    found.openKeyEx = NtdllFunction<NtRegistryCalls::OpenKeyExFn>("NtOpenKeyEx");
    found.deleteKey = NtdllFunction<NtRegistryCalls::DeleteKeyFn>("NtDeleteKey");
    found.statusToError = NtdllFunction<NtRegistryCalls::StatusToErrorFn>("RtlNtStatusToDosError");
    return found;
  }();
  return calls;
}

// Opens the key of exactly this counted name below root (an absolute name when root is null), as
// itself: a link is opened, not followed.
Win32Error OpenCounted(HANDLE root, const std::wstring& name, std::uint32_t access, UniqueKey& out) {
  const NtRegistryCalls& nt = Nt();
  if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
  // A UNICODE_STRING counts bytes in 16 bits; no key name comes near it.
  if (name.size() > 0x7FFE) return ERROR_INVALID_PARAMETER;
  UNICODE_STRING counted;
  counted.Buffer = const_cast<PWSTR>(name.data());
  counted.Length = counted.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, root, nullptr);
  HANDLE key = nullptr;
  const NTSTATUS status = nt.openKeyEx(&key, access, &attributes, REG_OPTION_OPEN_LINK);
  if (status < 0) return nt.statusToError(status);
  out.reset(static_cast<HKEY>(key));
  return ERROR_SUCCESS;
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
    LONG error =
        ::RegQueryValueExW(key_.get(), name.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    std::size_t length = 0;
    while (length < bytes / sizeof(wchar_t) && buffer[length] != L'\0') ++length;
    if (length + 1 > capacity) return ERROR_MORE_DATA;
    value.assign(buffer.data(), length);
    type = kind == REG_SZ          ? RegValueType::String
           : kind == REG_EXPAND_SZ ? RegValueType::ExpandString
                                   : RegValueType::Other;
    return ERROR_SUCCESS;
  }

  Win32Error OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    UniqueKey key;
    // An empty name would open this key again, not a child.
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    if (Win32Error error = OpenCounted(key_.get(), name, access, key)) return error;
    out = std::make_unique<Win32RegKey>(owner_, std::move(key));
    return ERROR_SUCCESS;
  }

  bool IsLink() override {
    DWORD type = REG_NONE;
    return ::RegQueryValueExW(key_.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
           type == REG_LINK;
  }

  Win32Error Delete() override {
    const NtRegistryCalls& nt = Nt();
    if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
    const NTSTATUS status = nt.deleteKey(key_.get());
    return status < 0 ? nt.statusToError(status) : ERROR_SUCCESS;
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
    return static_cast<Win32Error>(
        ::RegSetValueExW(key_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
  }

 private:
  Win32Registry& owner_;
  UniqueKey key_;
};

namespace {

HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    case RegRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::Users:
      return HKEY_USERS;
    default:
      return nullptr;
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

Win32Error Win32Registry::OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) {
  // The predefined handles are no handles a relative open can start from; the roots' own names are.
  const wchar_t* name = root == RegRoot::LocalMachine ? L"\\Registry\\Machine"
                        : root == RegRoot::Users      ? L"\\Registry\\User"
                                                      : nullptr;
  if (!name) return ERROR_INVALID_HANDLE;
  UniqueKey key;
  if (Win32Error error = OpenCounted(nullptr, name, access, key)) return error;
  out = std::make_unique<Win32RegKey>(*this, std::move(key));
  return ERROR_SUCCESS;
}

Win32Error Win32Registry::CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                                    std::unique_ptr<IRegKey>& out) {
  HKEY rootKey = RootKey(root);
  if (!rootKey) return ERROR_INVALID_HANDLE;
  UniqueKey key;
  LONG error = ::RegCreateKeyExW(rootKey, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                                 nullptr);
  if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
  out = std::make_unique<Win32RegKey>(*this, std::move(key));
  return ERROR_SUCCESS;
}

namespace {

// Loading and unloading a hive needs both privileges; they are enabled for the call alone and put
// back as they were, so the rest of the run holds no more than it did.
class HivePrivileges {
 public:
  HivePrivileges() {
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) return;
    Privileges wanted = {2, {}};
    if (!::LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &wanted.entries[0].Luid) ||
        !::LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.entries[1].Luid))
      return;
    wanted.entries[0].Attributes = wanted.entries[1].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = sizeof(previous_);
    adjusted_ = ::AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                                        sizeof(previous_), reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), &size);
  }
  ~HivePrivileges() {
    if (adjusted_)
      ::AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), 0, nullptr,
                              nullptr);
  }
  HivePrivileges(const HivePrivileges&) = delete;
  HivePrivileges& operator=(const HivePrivileges&) = delete;

 private:
  struct Privileges {
    DWORD count;
    LUID_AND_ATTRIBUTES entries[2];
  };
  UniqueHandle token_;
  Privileges previous_ = {};
  bool adjusted_ = false;
};

// The hive file itself, reached through no link (its final path is the path given), and its only
// name: a second name could be another user's file, or one this run must not make a hive of.
DWORD CheckHiveFile(const std::wstring& file) {
  UniqueFileHandle handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return ::GetLastError();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks != 1)
    return kErrorReachedThroughLink;
  std::wstring finalPath;
  if (DWORD error = FinalPathOf(handle.get(), finalPath)) return error;
  if (!EqualsNoCase(ComparablePathForm(WithoutLongPrefix(std::move(finalPath))), ComparablePathForm(file)))
    return kErrorReachedThroughLink;
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error Win32Registry::LoadHive(const std::wstring& name, const std::wstring& file) {
  if (DWORD error = CheckHiveFile(file)) return error;
  HivePrivileges privileges;
  return static_cast<Win32Error>(::RegLoadKeyW(HKEY_USERS, name.c_str(), file.c_str()));
}

Win32Error Win32Registry::UnloadHive(const std::wstring& name) {
  HivePrivileges privileges;
  return static_cast<Win32Error>(::RegUnLoadKeyW(HKEY_USERS, name.c_str()));
}

}  // namespace kdc::win32
