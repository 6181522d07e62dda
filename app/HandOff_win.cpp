#include "app/HandOff_win.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "app/ConsoleOutput_win.h"
#include "platform/PathText.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/FileHandle.h"
#include "platform/win32/NtFile.h"
#include "platform/win32/SystemLibrary.h"
#include "resources/ResourceIds.h"
#include "ui/StopSignals_win.h"

namespace kdc::win32 {
namespace {

constexpr int kFolderAttempts = 8;

// Changeable by SYSTEM and the administrators only, whatever the temporary folder grants: the user
// can neither plant a library beside the program nor replace it. Inherited by the file inside.
constexpr wchar_t kFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The opened folder is a real folder, no link put in place of the one just made.
DWORD CheckIsPlainFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(folder, &info)) return ::GetLastError();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kFolderNotAsMade;
  return ERROR_SUCCESS;
}

// The handle's path with links resolved, in drive-letter form; a network path is refused, and so is
// one that would not fit a path buffer.
DWORD LocalFinalPath(HANDLE handle, std::wstring& out) {
  std::wstring path;
  if (DWORD error = FinalPathOf(handle, path)) return error;
  path = WithoutLongPrefix(std::move(path));
  if (!IsOnLocalDrive(path)) return kTempFolderOnNetwork;
  if (path.size() >= kMaxPathChars) return ERROR_FILENAME_EXCED_RANGE;
  out = path;
  return ERROR_SUCCESS;
}

// Made and opened in one step, with its descriptor: no moment exists in which the folder is there
// and not yet held, so the user who owns the temporary folder cannot swap it for one of their own.
DWORD MakeNewFolder(const std::wstring& tempFolder, const std::function<std::wstring()>& folderNames,
                    std::wstring& folder, UniqueFileHandle& guard) {
  UniqueLocalMemory descriptor;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSecurity, SDDL_REVISION_1, &raw, nullptr))
    return ::GetLastError();
  descriptor.reset(raw);
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    std::wstring name = folderNames();
    if (name.empty()) return ERROR_INVALID_NAME;
    std::wstring candidate = tempFolder + name;
    // The file's full path must fit a path buffer; nothing is cut.
    if (candidate.size() + 1 + std::size(kX64ProgramName) > kMaxPathChars) return ERROR_FILENAME_EXCED_RANGE;
    // FILE_CREATE fails on any existing entry, so a folder planted under this name is never used.
    // Held without delete sharing from its making: it can be neither renamed nor replaced.
    error = NtOpen({.name = candidate,
                    .access = DELETE | FILE_READ_ATTRIBUTES,
                    .sharing = FILE_SHARE_READ | FILE_SHARE_WRITE,
                    .disposition = FILE_CREATE,
                    .options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                    .security = raw},
                   guard);
    if (!error) {
      if (DWORD check = CheckIsPlainFolder(guard.get())) {
        guard.reset();
        return check;
      }
      folder = candidate;
      return ERROR_SUCCESS;
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
  }
  return error;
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

// Writes the file new at the copy's path, then keeps it open against changes and checks that what
// was written is the file at that final path, byte for byte.
std::optional<FileIdentity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.nFileIndexHigh, info.nFileIndexLow};
}

DWORD WriteAndGuard(const ProgramBytes& bytes, ProgramCopy& copy) {
  {
    UniqueFileHandle file(
        ::CreateFileW(copy.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    if (DWORD error = WriteAll(file.get(), bytes.data, bytes.size)) return error;
    if (!::FlushFileBuffers(file.get())) return ::GetLastError();
  }
  // Reopened for reading without sharing write or delete: from here to the start the file can be
  // neither changed nor replaced, and what was read back is what runs.
  copy.guard.reset(::CreateFileW(copy.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy.guard) return ::GetLastError();
  std::wstring written;
  if (DWORD error = LocalFinalPath(copy.guard.get(), written)) return error;
  if (!SamePath(written, copy.path)) return kFolderNotAsMade;
  if (DWORD error = VerifyAll(copy.guard.get(), bytes)) return error;
  copy.identity = IdentityOf(copy.guard.get());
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

bool IsOnLocalDrive(const std::wstring& path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t letter = path[0];
  if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return false;
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  const UINT type = ::GetDriveTypeW(root);
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

DWORD WriteProgramCopy(const ProgramBytes& bytes, const std::wstring& tempFolder,
                       const std::function<std::wstring()>& folderNames, ProgramCopy& out) {
  if (tempFolder.empty() || tempFolder.back() != L'\\') return ERROR_BAD_PATHNAME;
  if (!IsOnLocalDrive(tempFolder)) return kTempFolderOnNetwork;
  ProgramCopy copy;
  if (DWORD error = MakeNewFolder(tempFolder, folderNames, copy.folder, copy.folderGuard)) return error;
  DWORD error = LocalFinalPath(copy.folderGuard.get(), copy.path);
  if (!error) {
    copy.path += L"\\";
    copy.path += kX64ProgramName;
    error = WriteAndGuard(bytes, copy);
  }
  if (error) {
    RemoveProgramCopy(copy);  // nothing half-written stays behind
    return error;
  }
  out = std::move(copy);
  return ERROR_SUCCESS;
}

namespace {

// Standard output or error worth passing on: a file or pipe. A console is reached by attaching.
bool PassableOutput(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN &&
         !::GetConsoleMode(handle, &mode);
}

// Inheritable copies of this program's standard output and error, for one start.
struct InheritedOutputs {
  InheritedOutputs() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE), err = ::GetStdHandle(STD_ERROR_HANDLE);
    output = Inheritable(out);
    error = err == out ? UniqueHandle() : Inheritable(err);
  }
  static UniqueHandle Inheritable(HANDLE handle) {
    UniqueHandle copy;
    if (PassableOutput(handle))
      ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), copy.put(), 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    return copy;
  }
  HANDLE Output() const { return output.get(); }
  HANDLE Error() const { return error ? error.get() : output.get(); }
  UniqueHandle output, error;
};

}  // namespace

DWORD StartProgramCopy(const ProgramCopy& copy, const std::wstring& arguments, UniqueHandle& process) {
  std::wstring commandLine = L"\"" + copy.path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // CreateProcessW takes at most 32767 characters; a longer line would be cut, so it is not run.
  if (commandLine.size() >= 32767) return ERROR_FILENAME_EXCED_RANGE;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_SHOWNORMAL;

  // A deployment tool that reads the output of /quiet gets the 64-bit program's: its standard
  // handles are this program's, and no other handle of this program is inherited.
  InheritedOutputs outputs;
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {outputs.output.get(), outputs.error.get()})
    if (handle) inherited.push_back(handle);
  std::vector<unsigned char> attributes;
  DWORD flags = 0;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return ::GetLastError();
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DWORD error = ::GetLastError();
      ::DeleteProcThreadAttributeList(list);
      return error;
    }
    startup.lpAttributeList = list;
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = outputs.Output();
    startup.StartupInfo.hStdError = outputs.Error();
    flags = EXTENDED_STARTUPINFO_PRESENT;
  }
  UniqueProcessInformation info;
  const std::wstring folder = SystemFolderPath();
  const BOOL started =
      ::CreateProcessW(copy.path.c_str(), commandLine.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                       nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, info.put());
  const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
  if (startup.lpAttributeList) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) return error;
  process = KeepProcessOnly(std::move(info));
  return ERROR_SUCCESS;
}

bool RemoveProgramCopy(ProgramCopy& copy) {
  copy.guard.reset();
  bool removed = true;
  if (!copy.path.empty()) {
    // The image of an ended process can stay mapped for a while after its end on a loaded machine.
    bool deleted = false;
    for (int attempt = 0; attempt < 300 && !deleted; ++attempt) {
      if (attempt) ::Sleep(100);
      UniqueFileHandle file(::CreateFileW(copy.path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!file) {
        const DWORD error = ::GetLastError();
        deleted = error == ERROR_FILE_NOT_FOUND;
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
        continue;
      }
      // Asked by identity, not by final path: a folder reached through two drive letters may be
      // named through either, and only the very file written is ours.
      // Half-written, it was never identified: then its final path must be the one written to.
      if (copy.identity) {
        const std::optional<FileIdentity> opened = IdentityOf(file.get());
        if (!opened || *opened != *copy.identity) break;  // not ours: left alone
      } else {
        std::wstring finalPath;
        if (LocalFinalPath(file.get(), finalPath) || !SamePath(finalPath, copy.path)) break;
      }
      deleted = DeleteOnClose(file.get()) == ERROR_SUCCESS;
    }
    removed = deleted;
  }
  if (copy.folderGuard) removed = DeleteOnClose(copy.folderGuard.get()) == ERROR_SUCCESS && removed;
  copy.folderGuard.reset();
  return removed;
}

int HandOffToX64Program(HMODULE module, const RunOptions& options) {
  // Output of /quiet to a console reaches the 64-bit program through this program's console, which
  // it attaches to; this program has none until it attaches to its own parent's.
  std::optional<ConsoleOutput> console;
  if (options.Quiet) console.emplace();
  DWORD error = ERROR_SUCCESS;
  wchar_t temp[kMaxPathChars] = {};
  DWORD length = ::GetTempPathW(kMaxPathChars, temp);
  if (length == 0) {
    error = ::GetLastError();
  } else if (length >= kMaxPathChars) {
    error = ERROR_FILENAME_EXCED_RANGE;
  }
  ProgramBytes bytes;
  ProgramCopy copy;
  UniqueHandle process;
  if (!error) error = LoadEmbeddedProgram(module, IDR_X64_PROGRAM, bytes);
  if (!error) error = WriteProgramCopy(bytes, std::wstring(temp, length), UnpredictableFolderName, copy);
  // The 64-bit program runs in the system folder (see SystemFolderPath), so a log or report path
  // or the backup folder of a restore relative to this program's current folder is passed on in full.
  RunOptions forwarded = options;
  for (std::wstring* path : {&forwarded.LogPath, &forwarded.ReportPath, &forwarded.Restore}) {
    if (error || path->empty()) continue;
    std::wstring full(::GetFullPathNameW(path->c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD fullLength =
        full.empty() ? 0 : ::GetFullPathNameW(path->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (fullLength == 0 || fullLength >= full.size())
      error = ERROR_BAD_PATHNAME;
    else
      path->assign(full.data(), fullLength);
  }
  if (!error) error = StartProgramCopy(copy, ForwardedArguments(forwarded), process);
  if (!error) {
    // Deployment tools read the outcome from this program, and the copy goes once it has ended.
    // Ctrl+C, a console close or the end of the session reach the 64-bit program too, which stops
    // and puts the PC back: this program must not end before it.
    static std::atomic<bool> childEnded = false;
    WatchForStopSignals([](StopReason) {}, [] { return childEnded.load(); });
    DWORD code = kExitCompletedWithErrors;
    const DWORD waited = ::WaitForSingleObject(process.get(), INFINITE);
    childEnded = true;
    if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &code)) code = kExitCompletedWithErrors;
    process.reset();
    RemoveProgramCopy(copy);
    return static_cast<int>(code);
  }
  RemoveProgramCopy(copy);

  std::wstring message = L"The 64-bit cleaner could not be started; nothing was changed.\n\n";
  if (error == kTempFolderOnNetwork)
    message += L"The temporary folder " + std::wstring(temp, length) +
               L" is not on a local drive; the cleaner starts its 64-bit program from a local folder only.";
  else
    message += ErrorText(error);
  if (console)
    console->Write(message + L"\r\n");
  else
    ::MessageBoxW(nullptr, message.c_str(), L"Kestrovan Driver File Cleaner", MB_OK | MB_ICONERROR);
  return kExitCompletedWithErrors;
}

}  // namespace kdc::win32
