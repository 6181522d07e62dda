#include "platform/win32/Win32Registry.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "platform/PathText.h"
#include "platform/win32/FileHandle.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/Privileges.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// Keys opened by their counted names, relative to a handle, have no Win32 form.
struct NtRegistryCalls {
  using OpenKeyExFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
  using DeleteKeyFn = NTSTATUS(NTAPI*)(HANDLE);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  using CreateKeyFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
  using SetValueKeyFn = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
  OpenKeyExFn openKeyEx = nullptr;
  DeleteKeyFn deleteKey = nullptr;
  StatusToErrorFn statusToError = nullptr;
  CreateKeyFn createKey = nullptr;
  SetValueKeyFn setValueKey = nullptr;
  bool Usable() const { return openKeyEx && deleteKey && statusToError && createKey && setValueKey; }
};

const NtRegistryCalls& Nt() {
  static const NtRegistryCalls calls = [] {
    NtRegistryCalls found;
    found.openKeyEx = NtdllFunction<NtRegistryCalls::OpenKeyExFn>("NtOpenKeyEx");
    found.deleteKey = NtdllFunction<NtRegistryCalls::DeleteKeyFn>("NtDeleteKey");
    found.statusToError = NtdllFunction<NtRegistryCalls::StatusToErrorFn>("RtlNtStatusToDosError");
    found.createKey = NtdllFunction<NtRegistryCalls::CreateKeyFn>("NtCreateKey");
    found.setValueKey = NtdllFunction<NtRegistryCalls::SetValueKeyFn>("NtSetValueKey");
    return found;
  }();
  return calls;
}

// A name as the native calls take it, counted, so that a NUL inside it is part of it. False for a
// name longer than a UNICODE_STRING counts (bytes in 16 bits); no key or value name comes near it.
bool Counted(const std::wstring& name, UNICODE_STRING& out) {
  if (name.size() > 0x7FFE) return false;
  out.Buffer = const_cast<PWSTR>(name.data());
  out.Length = out.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  return true;
}

// Opens the key of exactly this counted name below root (an absolute name when root is null), as
// itself: a link is opened, not followed.
Win32Error OpenCounted(HANDLE root, const std::wstring& name, std::uint32_t access, UniqueKey& out) {
  const NtRegistryCalls& nt = Nt();
  if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
  UNICODE_STRING counted;
  if (!Counted(name, counted)) return ERROR_INVALID_PARAMETER;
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

  Win32Error ReadSecurity(EntrySecurity& out) override { return ReadObjectSecurity(key_.get(), SE_REGISTRY_KEY, out); }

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

  // The value's own size asked first, then its data read into a buffer of that size: a key of many
  // values beside one large one costs the large one's size once, not for every value. Asked again
  // while the value changes in between.
  Win32Error EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                       std::vector<std::uint8_t>& data) override {
    DWORD nameChars = 0;
    LONG error = ::RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &nameChars, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
    std::vector<wchar_t> nameBuffer;
    for (;;) {
      nameBuffer.assign(nameChars + 1, L'\0');
      DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
      DWORD size = 0;
      // No data buffer: the call answers with the data's size alone.
      error = ::RegEnumValueW(key_.get(), index, nameBuffer.data(), &nameLength, nullptr, nullptr, nullptr, &size);
      if (error == ERROR_MORE_DATA) {  // the name grew since the key was asked
        if ((nameChars = std::max<DWORD>(nameChars * 2, 256)) > 0x8000) return static_cast<Win32Error>(error);
        continue;
      }
      if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
      // Never a null buffer: the call would then answer success with the size alone.
      std::vector<std::uint8_t> dataBuffer(std::max<DWORD>(size, 1));
      nameLength = static_cast<DWORD>(nameBuffer.size());
      DWORD kind = REG_NONE;
      error =
          ::RegEnumValueW(key_.get(), index, nameBuffer.data(), &nameLength, nullptr, &kind, dataBuffer.data(), &size);
      if (error == ERROR_MORE_DATA) continue;  // the value grew in between
      if (error != ERROR_SUCCESS) return static_cast<Win32Error>(error);
      name.assign(nameBuffer.data(), nameLength);
      type = kind;
      dataBuffer.resize(size);
      data = std::move(dataBuffer);
      return ERROR_SUCCESS;
    }
  }

  // NtSetValueKey, the name counted as EnumValue gives it: one holding a NUL is set whole.
  Win32Error SetValue(const std::wstring& name, std::uint32_t type, const std::vector<std::uint8_t>& data) override {
    const NtRegistryCalls& nt = Nt();
    if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
    UNICODE_STRING counted;
    if (!Counted(name, counted) || data.size() > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    const NTSTATUS status = nt.setValueKey(key_.get(), &counted, 0, type, const_cast<std::uint8_t*>(data.data()),
                                           static_cast<ULONG>(data.size()));
    return status < 0 ? nt.statusToError(status) : ERROR_SUCCESS;
  }

  Win32Error CreateChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out,
                         bool& created) override {
    const NtRegistryCalls& nt = Nt();
    if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
    UNICODE_STRING counted;
    // An empty name would open this key again, not a child.
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    if (!Counted(name, counted)) return ERROR_INVALID_PARAMETER;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, key_.get(), nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    const NTSTATUS status = nt.createKey(&key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    if (status < 0) return nt.statusToError(status);
    out = std::make_unique<Win32RegKey>(owner_, UniqueKey(static_cast<HKEY>(key)));
    created = disposition == REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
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
  // Loading and unloading a hive needs both privileges, enabled for the call alone.
  ScopedPrivileges privileges{SE_BACKUP_NAME, SE_RESTORE_NAME};
  return static_cast<Win32Error>(::RegLoadKeyW(HKEY_USERS, name.c_str(), file.c_str()));
}

Win32Error Win32Registry::UnloadHive(const std::wstring& name) {
  ScopedPrivileges privileges{SE_BACKUP_NAME, SE_RESTORE_NAME};
  return static_cast<Win32Error>(::RegUnLoadKeyW(HKEY_USERS, name.c_str()));
}

}  // namespace kdc::win32
