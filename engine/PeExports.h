#pragma once
// Reads a file's PE headers and export table as data, so deciding whether a file is a COM server
// never runs any of its code.
#include <string>

#include "platform/FileSystem.h"

namespace kdc {

enum class PeWidth { Bits32, Bits64 };

// The width of this build: a library of the other width could not be loaded into this process.
inline constexpr PeWidth kRunningWidth = sizeof(void*) == 8 ? PeWidth::Bits64 : PeWidth::Bits32;

// True only for an intact PE DLL of the given width whose export table names exportName.
bool DllExportsName(IFileSystem& files, const std::wstring& path, PeWidth width, const std::string& exportName);

// The "*" test of the folder walks: a DLL this process could load that exports DllUnregisterServer.
inline bool ExportsDllUnregisterServer(IFileSystem& files, const std::wstring& path) {
  return DllExportsName(files, path, kRunningWidth, "DllUnregisterServer");
}

}  // namespace kdc
