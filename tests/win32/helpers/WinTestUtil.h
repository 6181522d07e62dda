#pragma once
// Small helpers for the Windows tests.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/common/TestText.h"

namespace kdc::wintest {

// The folder of the running test program, where the build puts the test programs it starts.
std::wstring ProgramFolder();
std::wstring SystemFolder();
// Runs a command line to its end (hidden) and returns its exit code, or -1 when it cannot start.
int RunAndWait(const std::wstring& application, const std::wstring& commandLine);
using test::Narrow;
std::vector<unsigned char> ReadBytes(const std::wstring& path);  // empty when it cannot be read
// Handles every message queued for this thread, as a modeless dialog's message loop does.
void PumpDialogMessages(HWND dialog);
// The Linux path Wine gives a Windows path (kernel32's wine_get_unix_file_name); empty when there is
// none.
std::string UnixName(const std::wstring& path);
// Makes link a Linux symbolic link to target (Wine's CreateSymbolicLinkW makes nothing); Wine shows
// one to a folder as a reparse point. False when it could not be made.
bool LinuxSymlink(const std::wstring& target, const std::wstring& link);

}  // namespace kdc::wintest
