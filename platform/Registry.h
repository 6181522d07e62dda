#pragma once
// Registry seam: open or create a key with an access mask, enumerate subkeys and value names by
// index, read and write a string value, delete a value or a subkey. Keys are opened in the default view of the running process; no view flag is
// ever passed.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Win32Values.h"

namespace kdc {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, Other };

enum class RegValueType { String, ExpandString, Other };

class IRegKey {
 public:
  virtual ~IRegKey() = default;  // RegCloseKey
  // RegOpenKeyExW below this key; an empty path opens a new handle to this key.
  virtual Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access,
                                std::unique_ptr<IRegKey>& out) = 0;
  // RegEnumKeyW / RegEnumKeyExW: the name of the subkey at an index. capacity is the caller's
  // buffer in characters, terminator included; a name that does not fit fails (kErrorMoreData).
  virtual Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) = 0;
  // RegQueryValueExW of a value; capacity in characters, terminator included. A value that does
  // not fit fails with kErrorMoreData. Text is taken as stored, without expansion.
  virtual Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                                 RegValueType& type) = 0;
  // Deletes a subkey that has no subkeys: RegDeleteKeyExW (view bits 0) when useDeleteKeyEx,
  // else RegDeleteKeyW.
  virtual Win32Error DeleteSubKey(const std::wstring& name, bool useDeleteKeyEx) = 0;
  // RegEnumValueW: the name of the value at an index (kErrorNoMoreItems past the last); capacity in
  // characters, terminator included.
  virtual Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) = 0;
  virtual Win32Error DeleteValue(const std::wstring& name) = 0;  // RegDeleteValueW
  // RegSetValueExW with REG_SZ, the terminator stored.
  virtual Win32Error SetString(const std::wstring& name, const std::wstring& value) = 0;
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  virtual Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                             std::unique_ptr<IRegKey>& out) = 0;
  // RegCreateKeyExW, non-volatile, default security: opens the key, making it and any missing key
  // above it first.
  virtual Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                               std::unique_ptr<IRegKey>& out) = 0;
  // Whether Advapi32.dll exports RegDeleteKeyExW (GetProcAddress).
  virtual bool HasRegDeleteKeyEx() = 0;
};

}  // namespace kdc
