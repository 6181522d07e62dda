#include "platform/win32/Win32FileSystem.h"

#include <windows.h>
#include <winternl.h>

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

namespace {

// The drive-letter or UNC form of a "\\?\" path as the rest of the program spells paths.
std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The relative open has no Win32 form. ntdll is in every process before the program's own
// imports, so it is looked up there rather than imported.
struct NtCalls {
  using CreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  using LastStatusFn = NTSTATUS(NTAPI*)();
  CreateFileFn createFile = nullptr;
  StatusToErrorFn statusToError = nullptr;
  LastStatusFn lastStatus = nullptr;  // RtlGetLastNtStatus: what lies under the last Win32 error
  bool Usable() const { return createFile && statusToError; }
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.createFile = reinterpret_cast<NtCalls::CreateFileFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
      found.statusToError = reinterpret_cast<NtCalls::StatusToErrorFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
      found.lastStatus = reinterpret_cast<NtCalls::LastStatusFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetLastNtStatus")));
    }
    return found;
  }();
  return calls;
}

constexpr NTSTATUS kNtStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
static_assert(static_cast<std::uint32_t>(kNtStatusCannotDelete) == kStatusCannotDelete);

// The error of a failed deletion: access denied that is a file mapped as an image (or a read-only
// one) is told apart from access denied by permissions, as Windows tells them apart itself.
Win32Error DeletionError(Win32Error error) {
  const NtCalls& nt = Nt();
  if (error == ERROR_ACCESS_DENIED && nt.lastStatus && nt.lastStatus() == kNtStatusCannotDelete)
    return kStatusCannotDelete;
  return error;
}

class Win32OpenEntry : public IOpenEntry {
 public:
  explicit Win32OpenEntry(UniqueFileHandle file) : file_(std::move(file)) {}

  bool FinalPath(std::wstring& out) override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      const DWORD length = ::GetFinalPathNameByHandleW(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return false;
      if (length < buffer.size()) {
        buffer.resize(length);
        out = WithoutLongPrefix(std::move(buffer));
        return true;
      }
      buffer.assign(length, L'\0');  // the size asked for, terminator included
    }
    return false;
  }

  bool Attributes(std::uint32_t& out) override {
    FILE_BASIC_INFO info = {};
    if (!::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &info, sizeof(info))) return false;
    out = info.FileAttributes;
    return true;
  }

  bool SetAttributes(std::uint32_t attributes) override {
    FILE_BASIC_INFO info = {};  // times of zero stay as they are
    info.FileAttributes = attributes;
    return ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &info, sizeof(info)) != FALSE;
  }

  Win32Error Delete() override {
    FILE_DISPOSITION_INFO info = {};
    info.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &info, sizeof(info))) return ERROR_SUCCESS;
    return DeletionError(::GetLastError());
  }

  // The open DeleteFileW makes, relative to this folder: a link goes as itself, a folder is refused.
  Win32Error DeleteFileInside(const std::wstring& name) override {
    UniqueFileHandle file;
    if (Win32Error error = OpenInside(name, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_DELETE_ON_CLOSE, file))
      return error;
    return ERROR_SUCCESS;  // the file goes as the handle closes
  }

  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    UniqueFileHandle file;
    if (Win32Error error =
            OpenInside(name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, file))
      return error;
    out = std::make_unique<Win32OpenEntry>(std::move(file));
    return ERROR_SUCCESS;
  }

 private:
  Win32Error OpenInside(const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG options,
                        UniqueFileHandle& out) {
    const NtCalls& nt = Nt();
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    if (!nt.Usable() || name.empty() || bytes > 0xFFFE) return ERROR_INVALID_NAME;
    UNICODE_STRING ntName;
    ntName.Buffer = const_cast<PWSTR>(name.c_str());
    ntName.Length = ntName.MaximumLength = static_cast<USHORT>(bytes);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &ntName, OBJ_CASE_INSENSITIVE, file_.get(), nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE raw = nullptr;
    const NTSTATUS status = nt.createFile(
        &raw, access, &attributes, &io, nullptr, 0, sharing, FILE_OPEN,
        options | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
            FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    if (status == kNtStatusCannotDelete) return kStatusCannotDelete;
    if (status < 0) return nt.statusToError(status);
    out.reset(raw);
    return ERROR_SUCCESS;
  }

  UniqueFileHandle file_;
};

}  // namespace

Win32Error Win32FileSystem::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                      std::unique_ptr<IOpenEntry>& out) {
  DWORD rights = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  if (access == EntryAccess::Delete) rights |= DELETE;
  if (kind == EntryKind::Folder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  if (kind == EntryKind::Folder && access == EntryAccess::Delete) rights |= FILE_WRITE_ATTRIBUTES;
  UniqueFileHandle file(::CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file) return ::GetLastError();
  out = std::make_unique<Win32OpenEntry>(std::move(file));
  return ERROR_SUCCESS;
}

// No delete sharing: while held, the folder can be neither renamed nor deleted by anyone else.
Win32Error Win32FileSystem::HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) {
  if (!Nt().Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
  UniqueFileHandle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return ::GetLastError();
  out = std::make_unique<Win32OpenEntry>(std::move(folder));
  return ERROR_SUCCESS;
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
