/*
 * Answers folder, boot and machine questions from public fields that can be changed between calls.
 * The constructor runs SetWidth, which fills shell, machine and wow64; calling it again later
 * overwrites edits made to them. The look-ups that return a path share one check, Give.
 */
#pragma once
#include <map>
#include <string>

#include "platform/Folders.h"
#include "platform/PathText.h"

namespace kdc::sim {

// The standard folders of a simulated Windows. An empty text makes the look-up fail.
class SimFolders : public IFolders {
 public:
  explicit SimFolders(bool is64Bit) { SetWidth(is64Bit); }
  void SetWidth(bool is64Bit);

  bool SystemFolder(std::wstring& out) override { return Give(systemFolder, out); }
  bool WindowsFolder(std::wstring& out) override { return Give(windowsFolder, out); }
  // A folder without an entry gets an empty one from operator[], so Give fails for it.
  bool ShellFolderPath(ShellFolder which, std::wstring& out) override { return Give(shell[which], out); }
  Wow64DirectoryAnswer SystemWow64Folder() override { return wow64; }
  BootMode Boot() override { return boot; }
  MachineAnswer Machine() override { return machine; }

  std::wstring systemFolder = L"C:\\Windows\\system32";
  std::wstring windowsFolder = L"C:\\Windows";
  std::map<ShellFolder, std::wstring> shell;
  Wow64DirectoryAnswer wow64;
  BootMode boot = BootMode::Normal;
  MachineAnswer machine;  // set with the width

 private:
  static bool Give(const std::wstring& value, std::wstring& out) {
    // On failure out keeps its old text.
    if (value.empty() || !FitsMaxPath(value)) return false;
    out = value;
    return true;
  }
};

}  // namespace kdc::sim
