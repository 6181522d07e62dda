#pragma once
// How a Windows error reads in a message to the user.
#include <windows.h>

#include <string>

namespace kdc::win32 {

// The system's text for the error followed by its code, "Access is denied. (error 5)"; a code the
// system has no text for still shows its number. The program's own codes read in its own words.
std::wstring ErrorText(DWORD error);

}  // namespace kdc::win32
