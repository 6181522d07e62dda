#pragma once
// Registry seam: open or create a key with an access mask, enumerate subkeys and value names by
// index, read and write a string value, delete a value or a key. Keys are opened in the default view
// of the running process; no view flag is ever passed. A key name is counted text: it may hold any
// character but the backslash, NUL included, and up to 255 characters.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Win32Values.h"

namespace kdc {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, Other };

enum class RegValueType { String, ExpandString, Other };

class IRegKey {
 public:
  virtual ~IRegKey() = default;  // RegCloseKey
  // RegOpenKeyExW below this key; an empty path opens a new handle to this key. The path is read as
  // a C string (cut at a NUL) and every link on it, the last key's too, is followed.
  virtual Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) = 0;
  // RegEnumKeyW / RegEnumKeyExW: the whole counted name of the subkey at an index. capacity is the
  // caller's buffer in characters, terminator included; a name that does not fit fails
  // (kErrorMoreData); past the last subkey, kErrorNoMoreItems.
  virtual Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) = 0;
  // NtOpenKeyEx relative to this key: the direct subkey of exactly this counted name (one key's
  // name: no backslash), opened as itself (REG_OPTION_OPEN_LINK): a link is opened, never followed.
  virtual Win32Error OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) = 0;
  // Whether this key, opened as itself, is a registry link: it holds "SymbolicLinkValue" of type
  // REG_LINK. Any key may hold such a value, so the answer only says how to name the key.
  virtual bool IsLink() = 0;
  // GetSecurityInfo on this handle (READ_CONTROL, which KEY_READ holds): the key's owner and whom
  // its DACL lets in, as for a file.
  virtual Win32Error ReadSecurity(EntrySecurity& out) = 0;
  // NtDeleteKey on this handle, which must have been opened with DELETE: the key itself goes (a
  // link as itself, never its target), and only when it has no subkeys.
  virtual Win32Error Delete() = 0;
  // RegQueryValueExW of a value; capacity in characters, terminator included. A value that does
  // not fit fails with kErrorMoreData. Text is taken as stored, without expansion.
  virtual Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                                 RegValueType& type) = 0;
  // RegEnumValueW: the name of the value at an index (kErrorNoMoreItems past the last); capacity in
  // characters, terminator included.
  virtual Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) = 0;
  virtual Win32Error DeleteValue(const std::wstring& name) = 0;  // RegDeleteValueW
  // RegSetValueExW with REG_SZ, the terminator stored.
  virtual Win32Error SetString(const std::wstring& name, const std::wstring& value) = 0;

  // Keeping what the run deletes, and putting it back. A platform that cannot do one of these
  // answers kErrorCallNotImplemented.

  // RegEnumValueW with its data: the whole name, the type and the raw bytes of the value at an index,
  // whatever their size (kErrorNoMoreItems past the last).
  virtual Win32Error EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                               std::vector<std::uint8_t>& data) = 0;
  // RegSetValueExW of that type with the bytes as given, the name counted (NtSetValueKey), so that a
  // name EnumValue gave with a NUL in it is set whole.
  virtual Win32Error SetValue(const std::wstring& name, std::uint32_t type, const std::vector<std::uint8_t>& data) = 0;
  // NtCreateKey relative to this key with OBJ_OPENLINK: the direct subkey of exactly this counted
  // name, made when missing (created true), else opened as itself, a link as the link and never
  // followed (created false; IsLink tells).
  virtual Win32Error CreateChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out,
                                 bool& created) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  virtual Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                             std::unique_ptr<IRegKey>& out) = 0;
  // HKEY_LOCAL_MACHINE or HKEY_USERS itself (NtOpenKeyEx of \Registry\Machine or
  // \Registry\User), a key that OpenChild can open below; other roots fail.
  virtual Win32Error OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) = 0;
  // RegCreateKeyExW, non-volatile, default security: opens the key, making it and any missing key
  // above it first.
  virtual Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                               std::unique_ptr<IRegKey>& out) = 0;
  // RegLoadKeyW(HKEY_USERS, name, file): a user's hive file loaded as HKEY_USERS\name, with
  // SeBackupPrivilege and SeRestorePrivilege enabled for the call and put back as they were after it.
  // file is the hive's real place: a file reached through any link (its final path is another) or
  // with a second name (a hard link) is refused (kErrorReachedThroughLink).
  virtual Win32Error LoadHive(const std::wstring& name, const std::wstring& file) = 0;
  // RegUnLoadKeyW(HKEY_USERS, name), privileges as for LoadHive. Only ever for a name LoadHive
  // loaded: on some systems unloading an ordinary key deletes it. Fails while a handle below is open.
  virtual Win32Error UnloadHive(const std::wstring& name) = 0;
};

}  // namespace kdc
