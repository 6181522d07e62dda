#include "platform/win32/Win32FileSystem.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kDelete == DELETE);
static_assert(kFileWriteAttributes == FILE_WRITE_ATTRIBUTES);

std::uint32_t Win32FileSystem::GetAttributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// PathFileExistsW's answer without its library: any attributes mean a file or folder is there.
bool Win32FileSystem::PathExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32FileSystem::FindEntries(const std::wstring& pattern, std::vector<FindEntry>& out) {
  out.clear();
  WIN32_FIND_DATAW data = {};
  UniqueFindHandle find(::FindFirstFileW(pattern.c_str(), &data));
  if (!find) return false;
  do {
    out.push_back({data.cFileName, data.dwFileAttributes});
  } while (::FindNextFileW(find.get(), &data));
  return true;
}

bool Win32FileSystem::DeleteOneFile(const std::wstring& path) { return ::DeleteFileW(path.c_str()) != FALSE; }

bool Win32FileSystem::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  return ::SetFileAttributesW(path.c_str(), attributes) != FALSE;
}

bool Win32FileSystem::RemoveEmptyFolder(const std::wstring& path) { return ::RemoveDirectoryW(path.c_str()) != FALSE; }

// Backup semantics so that a folder opens at all; the link flag so that a link is opened as itself.
Win32Error Win32FileSystem::TryOpen(const std::wstring& path, std::uint32_t access) {
  UniqueFileHandle entry(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  return entry ? kErrorSuccess : ::GetLastError();
}

bool Win32FileSystem::ScheduleDeleteAtRestart(const std::wstring& path) {
  return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool Win32FileSystem::ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                                std::vector<std::uint8_t>& out) {
  out.clear();
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return false;
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 20));
    DWORD read = 0;
    if (!::ReadFile(file.get(), out.data() + got, chunk, &read, nullptr)) return false;
    if (read == 0) break;  // the file ended
    got += read;
  }
  out.resize(got);
  return true;
}

}  // namespace kdc::win32
