#pragma once
// Handing the run to the 64-bit program the 32-bit one carries. Written for either width so the
// 64-bit tests exercise the same code the 32-bit program runs.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "engine/run/Options.h"
#include "platform/Win32Values.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

inline constexpr wchar_t kX64ProgramName[] = L"QVRFileCleanerX64.exe";

struct ProgramBytes {
  const void* data = nullptr;
  std::size_t size = 0;
};

// A copy written to a folder made for this start, which only SYSTEM and the administrators may
// change. The folder stays open without delete sharing (it can be neither renamed nor replaced)
// and the file open for reading, shared for reading only, until the copy is removed.
// Which file an open handle reaches: its number on its volume. The volume is left out: a folder
// reached through two drive letters may be reported on either, and the copy's folder, held without
// delete sharing from its making to its removal, cannot have moved to another volume meanwhile.
struct FileIdentity {
  DWORD indexHigh = 0, indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ProgramCopy {
  std::wstring folder;                   // as made inside the temporary folder
  std::wstring path;                     // the file's final path, links resolved: the file that is started
  std::optional<FileIdentity> identity;  // the file written, once it is verified
  UniqueFileHandle folderGuard;
  UniqueFileHandle guard;
};

// Why a hand-off could not start the copy, besides the Win32 errors.
inline constexpr DWORD kTempFolderOnNetwork = ERROR_BAD_NETPATH;
inline constexpr DWORD kFolderNotAsMade = kErrorNotAsMade;  // a link where the folder or file was

// True for a path on a local drive ("X:\..." of a fixed, removable or RAM disk); a program
// started from a network share could be swapped by whoever controls the share.
bool IsOnLocalDrive(const std::wstring& path);

// The resource's bytes, or a failure code.
DWORD LoadEmbeddedProgram(HMODULE module, int resourceId, ProgramBytes& out);

// Makes a new folder inside tempFolder (which ends in a backslash and must be on a local drive)
// named by folderNames, trying up to a few names and never using a folder that already exists;
// with a protected DACL (SYSTEM and the administrators only), opens it at once and checks it is
// no link; creates the file new in it, writes every byte, reads them back
// and checks the file's final path lies in that folder. Returns the Win32 error, 0 on success.
DWORD WriteProgramCopy(const ProgramBytes& bytes, const std::wstring& tempFolder,
                       const std::function<std::wstring()>& folderNames, ProgramCopy& out);

// A folder name nobody can predict: 128 bits from the system's random number generator.
std::wstring UnpredictableFolderName();

// Starts exactly the copy's file, by its full path as the application name, in the system folder,
// with the given arguments (already quoted) after the quoted path. Standard output and error that are files or
// pipes are passed on, and they are the only handles the program inherits; output to a console
// reaches it by attaching to this program's console.
DWORD StartProgramCopy(const ProgramCopy& copy, const std::wstring& arguments, UniqueHandle& process);

// Deletes the copy's file (only while its final path is still the one written) and its folder,
// once the program has ended. False when something stays behind.
bool RemoveProgramCopy(ProgramCopy& copy);

// The whole hand-off of the 32-bit program, the options passed on. Waits for the 64-bit program,
// removes the copy and returns that program's exit code. When nothing could be started the user
// is told (in the console with /quiet, else in a message box) and the result is
// kExitCompletedWithErrors.
int HandOffToX64Program(HMODULE module, const RunOptions& options);

}  // namespace kdc::win32
