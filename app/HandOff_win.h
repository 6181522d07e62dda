#pragma once
// Handing the run to the 64-bit program the 32-bit one carries. Written for either width so the
// 64-bit tests exercise the same code the 32-bit program runs.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

#include "engine/RunOptions.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

inline constexpr wchar_t kX64ProgramName[] = L"QVRFileCleanerX64.exe";

struct ProgramBytes {
  const void* data = nullptr;
  std::size_t size = 0;
};

// A copy written to a folder made for this start. The file stays open for reading and shared
// for reading only, so nobody can change or replace it before it is started.
struct ProgramCopy {
  std::wstring folder;
  std::wstring path;
  UniqueFileHandle guard;
};

// The resource's bytes, or a failure code.
DWORD LoadEmbeddedProgram(HMODULE module, int resourceId, ProgramBytes& out);

// Makes a new folder inside tempFolder (which ends in a backslash) named by folderNames, trying
// up to a few names and never using a folder that already exists; creates the file new in it,
// writes every byte and reads them back. Returns the Win32 error, 0 on success.
DWORD WriteProgramCopy(const ProgramBytes& bytes, const std::wstring& tempFolder,
                       const std::function<std::wstring()>& folderNames, ProgramCopy& out);

// A folder name nobody can predict: 128 bits from the system's random number generator.
std::wstring UnpredictableFolderName();

// Starts exactly the copy's file, by its full path as the application name, with the given
// arguments (already quoted) after the quoted path.
DWORD StartProgramCopy(const ProgramCopy& copy, const std::wstring& arguments, UniqueHandle& process);

// The whole hand-off of the 32-bit program, the options passed on. Returns the exit code: with
// /quiet the 64-bit program's own, after waiting for it; else 0 once it started. When nothing could
// be started the user is told (in the console with /quiet, else in a message box) and the result
// is kExitCompletedWithErrors.
int HandOffToX64Program(HMODULE module, const RunOptions& options);

}  // namespace kdc::win32
