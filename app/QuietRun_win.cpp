#include "app/QuietRun_win.h"

#include <windows.h>

#include "app/ConsoleOutput_win.h"
#include "engine/WindowlessRun.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// Why a log file is refused besides the Win32 errors: a link at its name or on its way.
constexpr DWORD kLogThroughLink = ERROR_CANT_RESOLVE_FILENAME;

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

// "\\?\C:\..." and "\\?\UNC\server\..." in their plain forms.
std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path.replace(0, 8, L"\\\\");
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  return path;
}

DWORD WINAPI FullPath(LPCWSTR path, LPWSTR buffer, DWORD size) { return ::GetFullPathNameW(path, size, buffer, nullptr); }

// The open file is the one the full path names: no link at its name, no second name, and no folder
// on its way that leads elsewhere.
DWORD CheckIsFileNamed(HANDLE file, const std::wstring& fullPath) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return ::GetLastError();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1)
    return kLogThroughLink;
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
  opened = WithoutLongPrefix(opened);
  std::wstring named = PathOf(::GetLongPathNameW, fullPath);  // short names spelled out, as the opened path has them
  named = WithoutLongPrefix(named.empty() ? fullPath : named);
  return ::CompareStringOrdinal(opened.data(), static_cast<int>(opened.size()), named.data(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL
             ? ERROR_SUCCESS
             : kLogThroughLink;
}

// Opens the log as CREATE_ALWAYS would, but never through a link: this program runs elevated, and
// a log in a folder ordinary users can write to must not let them turn the write onto another
// file. The file is cut to nothing only once it is known to be the one named.
DWORD OpenLogFile(const std::wstring& path, UniqueFileHandle& out) {
  const std::wstring full = PathOf(FullPath, path);
  if (full.empty()) return ERROR_BAD_PATHNAME;
  UniqueFileHandle file(::CreateFileW(full.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!file) return ::GetLastError();
  const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (DWORD error = CheckIsFileNamed(file.get(), full)) {
    if (created) {  // made where the link led: taken away again
      FILE_DISPOSITION_INFO disposition = {TRUE};
      ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
    }
    return error;
  }
  if (!::SetEndOfFile(file.get())) return ::GetLastError();
  out = std::move(file);
  return ERROR_SUCCESS;
}

}  // namespace

int RunQuietly(CleanupContext& ctx, const RunOptions& options) {
  ConsoleOutput console;
  UniqueFileHandle log;
  if (!options.logPath.empty()) {
    // The same form as the log the window saves: UTF-16LE without byte-order mark, CR LF lines.
    if (DWORD error = OpenLogFile(options.logPath, log)) {
      // Nothing is run when its report would be lost.
      console.Write(error == kLogThroughLink
                        ? L"The log file " + options.logPath +
                              L" is reached through a link and could be another file; nothing was run.\r\n"
                        : L"The log file " + options.logPath + L" could not be created (error " +
                              std::to_wstring(error) + L"); nothing was run.\r\n");
      return kExitCompletedWithErrors;
    }
  }
  bool logFailed = false;
  RunWithoutWindow(ctx, [&](const std::wstring& text) {
    console.Write(text);
    if (!log || logFailed) return;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    logFailed = !::WriteFile(log.get(), text.data(), bytes, &written, nullptr) || written != bytes;
  });
  if (logFailed) {
    console.Write(L"Writing the log file " + options.logPath + L" failed; the log is incomplete.\r\n");
    return kExitCompletedWithErrors;
  }
  return RunExitCode(ctx.run);
}

}  // namespace kdc::win32
