/*
 * Fills in the shell folders, machine type and WOW64 answer of a simulated Windows for the asked
 * bitness, overwriting the earlier values of those it sets.
 */
#include "platform/sim/SimFolders.h"

namespace kdc::sim {

void SimFolders::SetWidth(bool is64Bit) {
  shell[ShellFolder::ProgramFiles] = L"C:\\Program Files";
  shell[ShellFolder::ProgramFilesCommon] = L"C:\\Program Files\\Common Files";
  shell[ShellFolder::LocalAppData] = L"C:\\Users\\kim\\AppData\\Local";
  shell[ShellFolder::RoamingAppData] = L"C:\\Users\\kim\\AppData\\Roaming";
  shell[ShellFolder::CommonAppData] = L"C:\\ProgramData";
  shell[ShellFolder::Desktop] = L"C:\\Users\\kim\\Desktop";
  machine = {is64Bit ? kMachineAmd64 : kMachineI386, is64Bit};
  // Starts from an empty answer, so that a change from 64 to 32 bits keeps no old folder or
  // length.
  wow64 = {};
  wow64.kernel32Loaded = true;
  wow64.exportFound = true;
  if (is64Bit) {
    wow64.folder = L"C:\\Windows\\SysWOW64";
    wow64.length = static_cast<std::uint32_t>(wow64.folder.size());
  } else {
    wow64.error = 120;  // ERROR_CALL_NOT_IMPLEMENTED: how a 32-bit Windows answers
  }
}

}  // namespace kdc::sim
