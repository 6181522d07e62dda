#pragma once
// Reads a file's PE headers, export and import tables as data, so deciding whether a file is a COM
// server (or what a program loads) never runs any of its code.
// Tests: native/PeExportsTest.cpp, win32/win_file_removal_test.cpp, win32/program_build_test.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What the loader reads of a program or library before any of its code runs.
struct PeImage {
  PeWidth width = PeWidth::Bits32;
  bool isDll = false;
  std::uint16_t dllCharacteristics = 0;  // IMAGE_DLLCHARACTERISTICS_* of the optional header
  std::uint32_t symbolCount = 0;         // COFF symbol table entries; 0 once stripped
  std::vector<std::string> imports;      // libraries bound at load time, spelt as in the file
};

// The image's headers and load-time imports; nullopt for anything that is not an intact PE image.
std::optional<PeImage> ReadPeImage(IFileSystem& files, const std::wstring& path);

}  // namespace kdc
