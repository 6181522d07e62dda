#pragma once
// The Windows width, the standard folders and Windows' image-acquisition service, under the names
// the run uses.
// Tests: win32/win_folders_test.cpp, native/ServiceControlTest.cpp,
//  win32/win_file_removal_test.cpp, win32/win_folder_link_test.cpp.
#include <string>
#include <vector>

#include "platform/Folders.h"

namespace kdc {

// Windows' image-acquisition service, which the run stops around the file work. By service name:
// the display name is translated ("Windows-Bilderfassung (WIA)" on a German Windows), the service
// name is not.
inline constexpr wchar_t kImageServiceName[] = L"stisvc";

// True on a 64-bit Windows. When folder is given it receives the 32-bit system folder.
bool IsWow64Windows(IFolders& folders, std::wstring* folder);

// What a start of the 32-bit program runs: itself on a 32-bit Windows, else the 64-bit program it
// carries, which Windows on ARM64 runs emulated where it runs x64 programs at all (Windows 11).
enum class ProgramChoice { ThisProgram, X64Program, X64CannotRun };
ProgramChoice ChooseProgram(IFolders& folders);
// "x64", "ARM64", "x86", or the machine's number: as the report names the machine.
std::wstring MachineName(std::uint16_t machine);

bool GetSystemFolder(IFolders& folders, std::wstring& out);
bool GetWindowsFolder(IFolders& folders, std::wstring& out);
bool GetShellFolder(IFolders& folders, ShellFolder which, std::wstring& out);

// The Program Files folder a run searches for the maker's programs: the 32-bit Program Files on a
// 64-bit Windows (the native one with " (x86)" appended), else the native one.
bool GetRunProgramFiles(IFolders& folders, bool windowsIs64Bit, std::wstring& out);
// The Windows folder, Program Files, the 32-bit Program Files and Common Files: those of them that
// can be found, the folders of Windows and of programs.
std::vector<std::wstring> WindowsAndProgramFolders(IFolders& folders);
// The 32-bit Program Files formed from the native one; false when it would not fit a path buffer.
bool ProgramFiles32(const std::wstring& programFiles, std::wstring& out);

}  // namespace kdc
