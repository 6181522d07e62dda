#include "app/HandOff_win.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/ConsoleOutput_win.h"
#include "platform/win32/SystemLibrary.h"
#include "resources/ResourceIds.h"

namespace kdc::win32 {
namespace {

constexpr std::size_t kPathCapacity = MAX_PATH;  // characters, terminator included
constexpr int kFolderAttempts = 8;

std::wstring SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  return text + L"(error " + std::to_wstring(error) + L")";
}

DWORD MakeNewFolder(const std::wstring& tempFolder, const std::function<std::wstring()>& folderNames,
                    std::wstring& folder) {
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    std::wstring name = folderNames();
    if (name.empty()) return ERROR_INVALID_NAME;
    std::wstring candidate = tempFolder + name;
    // The file's full path must fit a path buffer; nothing is cut.
    if (candidate.size() + 1 + std::size(kX64ProgramName) > kPathCapacity) return ERROR_FILENAME_EXCED_RANGE;
    // CreateDirectoryW fails on any existing entry, so a folder planted under this name is never used.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      folder = candidate;
      return ERROR_SUCCESS;
    }
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return error;
  }
  return error;
}

DWORD WriteAll(HANDLE file, const ProgramBytes& bytes) {
  const auto* data = static_cast<const unsigned char*>(bytes.data);
  std::size_t left = bytes.size;
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    left -= written;
  }
  return ::FlushFileBuffers(file) ? ERROR_SUCCESS : ::GetLastError();
}

DWORD VerifyAll(HANDLE file, const ProgramBytes& bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return ::GetLastError();
  if (static_cast<unsigned long long>(size.QuadPart) != bytes.size) return ERROR_WRITE_FAULT;
  const auto* expected = static_cast<const unsigned char*>(bytes.data);
  std::vector<unsigned char> buffer(1u << 16);
  std::size_t done = 0;
  while (done < bytes.size) {
    DWORD chunk = static_cast<DWORD>(std::min(buffer.size(), bytes.size - done));
    DWORD read = 0;
    if (!::ReadFile(file, buffer.data(), chunk, &read, nullptr)) return ::GetLastError();
    if (read != chunk || std::memcmp(buffer.data(), expected + done, chunk) != 0) return ERROR_WRITE_FAULT;
    done += chunk;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD LoadEmbeddedProgram(HMODULE module, int resourceId, ProgramBytes& out) {
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"BINARY");
  if (!resource) return ::GetLastError();
  HGLOBAL loaded = ::LoadResource(module, resource);
  if (!loaded) return ::GetLastError();
  const void* data = ::LockResource(loaded);
  DWORD size = ::SizeofResource(module, resource);
  if (!data || size == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  out = ProgramBytes{data, size};
  return ERROR_SUCCESS;
}

std::wstring UnpredictableFolderName() {
  using BCryptGenRandomFunction = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
  static const auto genRandom = SystemFunction<BCryptGenRandomFunction>(L"bcrypt.dll", "BCryptGenRandom");
  unsigned char random[16];
  if (!genRandom || !BCRYPT_SUCCESS(genRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return {};
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name = L"QVRFileCleaner-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

DWORD WriteProgramCopy(const ProgramBytes& bytes, const std::wstring& tempFolder,
                       const std::function<std::wstring()>& folderNames, ProgramCopy& out) {
  if (tempFolder.empty() || tempFolder.back() != L'\\') return ERROR_BAD_PATHNAME;
  std::wstring folder;
  if (DWORD error = MakeNewFolder(tempFolder, folderNames, folder)) return error;
  const std::wstring path = folder + L"\\" + kX64ProgramName;
  {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    if (DWORD error = WriteAll(file.get(), bytes)) return error;
  }
  // Reopened for reading without sharing write or delete: from here to the start the file can be
  // neither changed nor replaced, and what was read back is what runs.
  UniqueFileHandle guard(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!guard) return ::GetLastError();
  if (DWORD error = VerifyAll(guard.get(), bytes)) return error;
  out.folder = folder;
  out.path = path;
  out.guard = std::move(guard);
  return ERROR_SUCCESS;
}

DWORD StartProgramCopy(const ProgramCopy& copy, const std::wstring& arguments, UniqueHandle& process) {
  std::wstring commandLine = L"\"" + copy.path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // CreateProcessW takes at most 32767 characters; a longer line would be cut, so it is not run.
  if (commandLine.size() >= 32767) return ERROR_FILENAME_EXCED_RANGE;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(copy.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
    return ::GetLastError();
  ::CloseHandle(info.hThread);
  process.reset(info.hProcess);
  return ERROR_SUCCESS;
}

int HandOffToX64Program(HMODULE module, const RunOptions& options) {
  DWORD error = ERROR_SUCCESS;
  wchar_t temp[kPathCapacity] = {};
  DWORD length = ::GetTempPathW(kPathCapacity, temp);
  if (length == 0) {
    error = ::GetLastError();
  } else if (length >= kPathCapacity) {
    error = ERROR_FILENAME_EXCED_RANGE;
  }
  ProgramBytes bytes;
  ProgramCopy copy;
  UniqueHandle process;
  if (!error) error = LoadEmbeddedProgram(module, IDR_X64_PROGRAM, bytes);
  if (!error) error = WriteProgramCopy(bytes, std::wstring(temp, length), UnpredictableFolderName, copy);
  if (!error) error = StartProgramCopy(copy, ForwardedArguments(options), process);
  if (!error && !options.quiet) return kExitCompleted;
  if (!error) {
    // Deployment tools read the outcome from this program: wait for the one doing the work.
    DWORD code = kExitCompletedWithErrors;
    if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &code))
      return static_cast<int>(code);
    return kExitCompletedWithErrors;
  }

  std::wstring message = L"The 64-bit cleaner could not be started; nothing was changed.\n\n" + SystemMessage(error);
  if (options.quiet)
    ConsoleOutput().Write(message + L"\r\n");
  else
    ::MessageBoxW(nullptr, message.c_str(), L"Kestrovan Driver File Cleaner", MB_OK | MB_ICONERROR);
  return kExitCompletedWithErrors;
}

}  // namespace kdc::win32
