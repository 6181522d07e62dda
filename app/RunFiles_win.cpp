#include "app/RunFiles_win.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pipeline/Report.h"
#include "platform/PathText.h"
#include "platform/win32/FileHandle.h"
#include "platform/win32/SystemLibrary.h"

namespace kdc::win32 {
namespace {

using PathCall = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);

std::wstring PathOf(PathCall call, const std::wstring& path) {
  std::wstring out(MAX_PATH, L'\0');
  DWORD length = call(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (length >= out.size()) {
    out.resize(length);
    length = call(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
  }
  if (length == 0 || length >= out.size()) return {};
  out.resize(length);
  return out;
}

DWORD WINAPI FullPath(LPCWSTR path, LPWSTR buffer, DWORD size) {
  return ::GetFullPathNameW(path, size, buffer, nullptr);
}

// The open file (or folder) is the one the full path names: no link at its name, no second name,
// and no folder on its way that leads elsewhere.
DWORD CheckIsNamed(HANDLE file, const std::wstring& fullPath, bool folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return ::GetLastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != !folder)
    return kFileThroughLink;
  if (!folder && info.nNumberOfLinks != 1) return kFileThroughLink;  // a folder has no second name to count
  // A drive letter given to a share names the file by another path than the share's own, and the
  // share's server resolves the links on it: only the name's own links are checked there.
  if (fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\') {
    const wchar_t root[] = {fullPath[0], L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) == DRIVE_REMOTE) return ERROR_SUCCESS;
  }
  std::wstring opened;
  if (DWORD error = FinalPathOf(file, opened)) return error;
  // A share is named "\\server\share\...", its files' final paths "\\?\UNC\server\share\...".
  opened = ComparablePathForm(opened);
  std::wstring named = PathOf(::GetLongPathNameW, fullPath);  // short names spelled out, as the opened path has them
  named = ComparablePathForm(named.empty() ? fullPath : named);
  return SamePath(opened, named) ? ERROR_SUCCESS : kFileThroughLink;
}

DWORD CheckIsFileNamed(HANDLE file, const std::wstring& fullPath) { return CheckIsNamed(file, fullPath, false); }

// Renames the file to a name in the folder held open: wherever that folder has gone, and whatever
// now stands at its old path, the file stays in it. The relative rename has no Win32 form that every
// Windows passes on as given, so it is made through ntdll.
DWORD RenameInto(HANDLE file, HANDLE folder, const std::wstring& name) {
  using SetInformationFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  const auto setInformation = NtdllFunction<SetInformationFn>("NtSetInformationFile");
  const auto statusToError = NtdllFunction<StatusToErrorFn>("RtlNtStatusToDosError");
  if (!setInformation || !statusToError) return ERROR_PROC_NOT_FOUND;
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io = {};
  const NTSTATUS status = setInformation(file, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  return status >= 0 ? ERROR_SUCCESS : statusToError(status);
}

// Opens the file at the full path for writing, never through a link; one made where a link led is
// taken away again.
DWORD OpenNamedFile(const std::wstring& full, DWORD disposition, UniqueFileHandle& out) {
  UniqueFileHandle file(::CreateFileW(full.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!file) return ::GetLastError();
  const bool created = disposition == CREATE_NEW || ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (DWORD error = CheckIsFileNamed(file.get(), full)) {
    if (created) DeleteOnClose(file.get());
    return error;
  }
  out = std::move(file);
  return ERROR_SUCCESS;
}

// The version in the program's own version resource ("1.0.0.0"), read without version.dll, which is
// not a KnownDLL.
std::wstring ProgramVersion() {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // VS_VERSION_INFO, RT_VERSION
  HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(loaded ? ::LockResource(loaded) : nullptr);
  const DWORD size = found ? ::SizeofResource(nullptr, found) : 0;
  for (DWORD at = 0; bytes && at + 4 * sizeof(DWORD) <= size; at += sizeof(DWORD)) {
    DWORD fields[4];
    std::memcpy(fields, bytes + at, sizeof(fields));
    if (fields[0] != 0xFEEF04BD) continue;  // VS_FIXEDFILEINFO's signature, then its version
    return std::to_wstring(HIWORD(fields[2])) + L"." + std::to_wstring(LOWORD(fields[2])) + L"." +
           std::to_wstring(HIWORD(fields[3])) + L"." + std::to_wstring(LOWORD(fields[3]));
  }
  return L"unknown";
}

std::wstring ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

}  // namespace

DWORD StatusLogFile::Open(const std::wstring& path) {
  const std::wstring full = PathOf(FullPath, path);
  if (full.empty()) return ERROR_BAD_PATHNAME;
  UniqueFileHandle file;
  if (DWORD error = OpenNamedFile(full, OPEN_ALWAYS, file)) return error;
  if (!::SetEndOfFile(file.get())) return ::GetLastError();
  file_ = std::move(file);
  return ERROR_SUCCESS;
}

DWORD StatusLogFile::Append(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 2, "the log is written as the UTF-16 code units of the pane");
  if (!file_) return ERROR_INVALID_HANDLE;
  return WriteAll(file_.get(), text.data(), text.size() * sizeof(wchar_t));
}

DWORD StatusLogFile::AppendBytes(const std::string& bytes) {
  if (!file_) return ERROR_INVALID_HANDLE;
  return WriteAll(file_.get(), bytes.data(), bytes.size());
}

std::wstring FullPathOf(const std::wstring& path) { return PathOf(FullPath, path); }

DWORD WriteStatusLogFile(const std::wstring& path, const std::wstring& text) {
  StatusLogFile log;
  if (DWORD error = log.Open(path)) return error;
  return log.Append(text);
}

DWORD ReportFile::Open(const std::wstring& path) {
  Discard();
  const std::wstring full = PathOf(FullPath, path);
  if (full.empty()) return ERROR_BAD_PATHNAME;
  // A file already there is replaced only when it is the one named.
  UniqueFileHandle existing(
      ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (existing) {
    if (DWORD error = CheckIsFileNamed(existing.get(), full)) return error;
  } else if (DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    return error;
  }
  existing.reset();
  // The target's folder is held from here to the rename without delete sharing, so that it cannot
  // be moved away and a link to another folder put at its path; the rename is made inside it.
  const std::size_t slash = full.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 == full.size()) return ERROR_BAD_PATHNAME;
  // A stream ("r.json:x") is no file a reader can take, and cannot be renamed into place: refused
  // before the run rather than after it.
  if (full.find(L':', slash) != std::wstring::npos) return ERROR_INVALID_NAME;
  std::wstring folderPath = full.substr(0, slash);
  if (folderPath.size() == 2 && folderPath[1] == L':') folderPath += L'\\';  // a drive's root
  UniqueFileHandle folder(::CreateFileW(folderPath.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return ::GetLastError();
  if (DWORD error = CheckIsNamed(folder.get(), folderPath, true)) return error;
  // A name of its own beside the target: the rename then stays on one volume.
  const std::wstring temporary = full + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  if (DWORD error = OpenNamedFile(temporary, CREATE_NEW, file_)) return error;
  folder_ = std::move(folder);
  name_ = full.substr(slash + 1);
  return ERROR_SUCCESS;
}

DWORD ReportFile::Commit(const std::string& bytes) {
  if (!file_) return ERROR_INVALID_HANDLE;
  DWORD error = WriteAll(file_.get(), bytes.data(), bytes.size());
  if (!error && !::FlushFileBuffers(file_.get())) error = ::GetLastError();
  // Renamed through the checked handle: nothing can put another file under the temporary name.
  if (!error) error = RenameInto(file_.get(), folder_.get(), name_);
  if (error) {
    Discard();
    return error;
  }
  file_.reset();
  folder_.reset();
  return ERROR_SUCCESS;
}

void ReportFile::Discard() {
  if (file_) DeleteOnClose(file_.get());
  file_.reset();
  folder_.reset();
}

std::string RunReportText(const RunState& run, int exitCode) {
  return RunReportJson(run, ReportFacts{ProgramVersion(), ComputerName(), exitCode});
}

}  // namespace kdc::win32
