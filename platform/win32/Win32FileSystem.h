/*
 * Declares the Windows implementation of the IFileSystem interface. The class has no fields, so
 * calls share no state through it, and a result that the return value can't carry goes back
 * through a reference parameter. OpenEntry and HoldFolder hand over a unique_ptr, so what they
 * open belongs to the caller and lasts as long as the caller keeps it.
 */
#pragma once
#include "platform/FileSystem.h"

namespace kdc::win32 {

class Win32FileSystem : public IFileSystem {
 public:
  std::uint32_t GetAttributes(const std::wstring& path) override;
  Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override;
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override;
  bool ScheduleDeleteAtRestart(const std::wstring& path) override;
  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override;
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override;
  Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) override;
  Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) override;
  bool IsProtectedByWindows(const std::wstring& path) override;
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override;
  bool FreeBytes(const std::wstring& path, std::uint64_t& out) override;
};

}  // namespace kdc::win32
