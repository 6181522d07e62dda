#pragma once
// What the program asks of an open file or folder handle, written once: where it leads, how it
// goes, how it is written, and whether two paths name the same entry.
#include <windows.h>

#include <cstddef>
#include <string>

namespace kdc::win32 {

// GetFinalPathNameByHandleW (normalised, drive-letter form) as the system spells it, "\\?\" or
// "\\?\UNC\" prefix included; the buffer grows once to the size asked for. The Win32 error, 0 on
// success.
DWORD FinalPathOf(HANDLE handle, std::wstring& out);

// The drive-letter or UNC form of a "\\?\" path as the rest of the program spells paths.
std::wstring WithoutLongPrefix(std::wstring path);

// Whether two full paths name the same entry as Windows compares names: without regard to case,
// by the system's ordinal upper-casing (CompareStringOrdinal), never by a locale's rules.
bool SamePath(const std::wstring& a, const std::wstring& b);

// Whether two handles are open on one and the same file: its volume and its index there. False
// when either cannot be asked (FILE_READ_ATTRIBUTES).
bool SameFile(HANDLE a, HANDLE b);

// SetFileInformationByHandle(FileDispositionInfo): the file or empty folder goes when the last
// handle to it closes. The Win32 error, 0 on success.
DWORD DeleteOnClose(HANDLE handle);

// Writes every byte, in pieces WriteFile takes; an error (or a write that makes no progress) ends
// it. The Win32 error, 0 on success.
DWORD WriteAll(HANDLE file, const void* data, std::size_t size);

}  // namespace kdc::win32
