/*
 * Answers which Windows this is and where its standard folders lie, all through the IFolders
 * interface. The 64-bit test decides which program to start, and the 32-bit Program Files folder
 * is formed from the native one instead of being asked for.
 */
#include "engine/safety/WindowsFolders.h"

#include "platform/PathText.h"

namespace kdc {

// A false answer leaves folder untouched. A true one can still come with an empty folder, when the
// call failed or the path is too long, so callers must test for that before comparing paths.
bool IsWow64Windows(IFolders& folders, std::wstring* folder) {
  Wow64DirectoryAnswer answer = folders.SystemWow64Folder();
  if (!answer.kernel32Loaded || !answer.exportFound) return false;
  if (answer.length == 0 && answer.error == kErrorCallNotImplemented) return false;
  // Any other failure still means the call exists, so Windows is 64-bit; the folder is then empty.
  if (folder) *folder = (answer.length != 0 && FitsMaxPath(answer.folder)) ? answer.folder : std::wstring();
  return true;
}

ProgramChoice ChooseProgram(IFolders& folders) {
  if (!IsWow64Windows(folders, nullptr)) return ProgramChoice::ThisProgram;
  const MachineAnswer machine = folders.Machine();
  // Only ARM64 depends on x64Runs; other 64-bit machines get the x64 program whatever it says.
  if (machine.native == kMachineArm64 && !machine.x64Runs) return ProgramChoice::X64CannotRun;
  return ProgramChoice::X64Program;
}

std::wstring MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineAmd64:
      return L"x64";
    case kMachineArm64:
      return L"ARM64";
    case kMachineI386:
      return L"x86";
    default:
      return L"unknown";
  }
}

bool GetSystemFolder(IFolders& folders, std::wstring& out) { return folders.SystemFolder(out); }

bool GetWindowsFolder(IFolders& folders, std::wstring& out) { return folders.WindowsFolder(out); }

bool GetShellFolder(IFolders& folders, ShellFolder which, std::wstring& out) {
  return folders.ShellFolderPath(which, out);
}

bool ProgramFiles32(const std::wstring& programFiles, std::wstring& out) {
  // "C:\Program Files" becomes "C:\Program Files (x86)"; out is written only when that fits.
  std::wstring x86 = programFiles + L" (x86)";
  if (!FitsMaxPath(x86)) return false;
  out = std::move(x86);
  return true;
}

// A folder that cannot be found is left out, so positions in the list mean nothing. The " (x86)"
// entry is formed without asking whether that folder exists.
std::vector<std::wstring> WindowsAndProgramFolders(IFolders& folders) {
  std::vector<std::wstring> found;
  std::wstring folder;
  if (GetWindowsFolder(folders, folder)) found.push_back(folder);
  if (GetShellFolder(folders, ShellFolder::ProgramFiles, folder)) {
    found.push_back(folder);
    std::wstring folder32;
    if (ProgramFiles32(folder, folder32)) found.push_back(folder32);
  }
  if (GetShellFolder(folders, ShellFolder::ProgramFilesCommon, folder)) found.push_back(folder);
  return found;
}

bool GetRunProgramFiles(IFolders& folders, bool windowsIs64Bit, std::wstring& out) {
  std::wstring native;
  if (!folders.ShellFolderPath(ShellFolder::ProgramFiles, native)) return false;
  if (!windowsIs64Bit) {
    out = std::move(native);
    return true;
  }
  return ProgramFiles32(native, out);
}

}  // namespace kdc
