#include "ui/SaveStatusLog_win.h"

#include <cderr.h>
#include <commdlg.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "engine/RunOptions.h"
#include "engine/RunReport.h"
#include "platform/PathText.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/UniqueHandle.h"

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

DWORD WINAPI FullPath(LPCWSTR path, LPWSTR buffer, DWORD size) { return ::GetFullPathNameW(path, size, buffer, nullptr); }

// The open file (or folder) is the one the full path names: no link at its name, no second name,
// and no folder on its way that leads elsewhere.
DWORD CheckIsNamed(HANDLE file, const std::wstring& fullPath, bool folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return ::GetLastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != !folder)
    return kFileThroughLink;
  if (!folder && info.nNumberOfLinks != 1) return kFileThroughLink;  // a folder has no second name to count
  // A drive letter given to a share names the file by another path than the share's own, and the
  // share's server resolves the links on it: only the name's own links are checked there.
  if (fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\') {
    const wchar_t root[] = {fullPath[0], L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) == DRIVE_REMOTE) return ERROR_SUCCESS;
  }
  std::wstring opened(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(file, opened.data(), static_cast<DWORD>(opened.size()), FILE_NAME_NORMALIZED);
  if (length >= opened.size()) {
    opened.resize(length);
    length = ::GetFinalPathNameByHandleW(file, opened.data(), static_cast<DWORD>(opened.size()), FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= opened.size()) return length ? ERROR_FILENAME_EXCED_RANGE : ::GetLastError();
  opened.resize(length);
  // A share is named "\\server\share\...", its files' final paths "\\?\UNC\server\share\...".
  opened = ComparablePathForm(opened);
  std::wstring named = PathOf(::GetLongPathNameW, fullPath);  // short names spelled out, as the opened path has them
  named = ComparablePathForm(named.empty() ? fullPath : named);
  return ::CompareStringOrdinal(opened.data(), static_cast<int>(opened.size()), named.data(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL
             ? ERROR_SUCCESS
             : kFileThroughLink;
}

DWORD CheckIsFileNamed(HANDLE file, const std::wstring& fullPath) { return CheckIsNamed(file, fullPath, false); }

// Renames the file to a name in the folder held open: wherever that folder has gone, and whatever
// now stands at its old path, the file stays in it. The relative rename has no Win32 form that every
// Windows passes on as given, so it is made through ntdll, which is in every process.
DWORD RenameInto(HANDLE file, HANDLE folder, const std::wstring& name) {
  using SetInformationFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto setInformation = reinterpret_cast<SetInformationFn>(
      reinterpret_cast<void*>(ntdll ? ::GetProcAddress(ntdll, "NtSetInformationFile") : nullptr));
  auto statusToError = reinterpret_cast<StatusToErrorFn>(
      reinterpret_cast<void*>(ntdll ? ::GetProcAddress(ntdll, "RtlNtStatusToDosError") : nullptr));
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

void DeleteThroughHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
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
    if (created) DeleteThroughHandle(file.get());
    return error;
  }
  out = std::move(file);
  return ERROR_SUCCESS;
}

DWORD WriteAll(HANDLE file, const void* data, std::size_t size) {
  if (size > MAXDWORD) return ERROR_ARITHMETIC_OVERFLOW;
  const DWORD bytes = static_cast<DWORD>(size);
  DWORD written = 0;
  if (!::WriteFile(file, data, bytes, &written, nullptr)) return ::GetLastError();
  return written == bytes ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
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

std::wstring DefaultLogPath(const std::wstring& desktop) {
  std::wstring path = desktop + L"\\Removerlog.txt";
  return path.size() < kMaxPathChars ? path : std::wstring();
}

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
  UniqueFileHandle existing(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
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
  if (file_) DeleteThroughHandle(file_.get());
  file_.reset();
  folder_.reset();
}

std::string RunReportText(const RunState& run, int exitCode) {
  return RunReportJson(run, ReportFacts{ProgramVersion(), ComputerName(), exitCode});
}

std::wstring SaveDialogFailure(DWORD dialogError) {
  if (dialogError == 0) return {};  // cancelled
  if (dialogError == FNERR_BUFFERTOOSMALL)
    return L"The status log was not saved: the chosen path is longer than " + std::to_wstring(kMaxPathChars - 1) +
           L" characters. Please choose a shorter one.";
  wchar_t code[16] = {};
  ::wsprintfW(code, L"0x%04X", dialogError);
  return L"The status log was not saved: the save dialog failed (error " + std::wstring(code) + L").";
}

std::wstring WindowText(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  int copied = ::GetWindowTextW(window, buffer.data(), length + 1);
  return std::wstring(buffer.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

void SaveStatusLog(HWND dialog, HWND pane, IFolders& folders, const RunState& run) {
  std::wstring desktop;
  if (!folders.ShellFolderPath(ShellFolder::Desktop, desktop)) return;
  std::wstring defaultPath = DefaultLogPath(desktop);

  wchar_t file[kMaxPathChars] = {};
  defaultPath.copy(file, defaultPath.size());
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = L"Text Files (*.txt)\0*.txt\0Run report (*.json)\0*.json\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kMaxPathChars;
  ofn.lpstrInitialDir = defaultPath.empty() ? desktop.c_str() : nullptr;
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  if (!::GetSaveFileNameW(&ofn)) {
    // A path the dialog cannot hand back ends it as a cancel would; the user must learn of it.
    const std::wstring failure = SaveDialogFailure(::CommDlgExtendedError());
    if (!failure.empty()) ::MessageBoxW(dialog, failure.c_str(), nullptr, MB_OK | MB_ICONERROR);
    return;
  }

  const bool report = ofn.nFilterIndex == 2;
  std::wstring path = file;
  DWORD error = ERROR_SUCCESS;
  if (report) {
    path = ReportPathFor(path);
    ReportFile out;
    error = out.Open(path);
    if (!error) error = out.Commit(RunReportText(run, RunExitCode(run)));
  } else {
    error = WriteStatusLogFile(path, WindowText(pane));
  }
  if (error != ERROR_SUCCESS) {
    std::wstring message = std::wstring(report ? L"The report" : L"The status log") + L" could not be saved to\n" +
                           path + L"\n\n" +
                           (error == kFileThroughLink ? L"It is reached through a link and could be another file."
                                                      : ErrorText(error));
    ::MessageBoxW(dialog, message.c_str(), nullptr, MB_OK | MB_ICONERROR);
  }
}

std::wstring ReportPathFor(const std::wstring& chosen) {
  auto endsWith = [&chosen](const wchar_t* end) {
    const std::size_t length = std::wcslen(end);
    return chosen.size() >= length && _wcsicmp(chosen.c_str() + chosen.size() - length, end) == 0;
  };
  if (endsWith(L".json")) return chosen;
  // The dialog's default name and extension are the log's.
  if (endsWith(L".txt")) return chosen.substr(0, chosen.size() - 4) + L".json";
  return chosen + L".json";
}

}  // namespace kdc::win32
