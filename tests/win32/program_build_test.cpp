// The built programs themselves, read as files: what they load before any of their code runs, how
// they are hardened, and what they tell Windows about themselves. Both programs are checked from
// either tree; the other width's program is the other tree's (`make dist` builds both).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/PeExports.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/Win32FileSystem.h"
#include "resources/Version.h"

namespace kdc::win32 {
namespace {

// Libraries a program may import: KnownDLLs of every Windows from 7 to 11, which the loader takes
// from the system folder only, and the common controls, which the manifest binds to the
// side-by-side copy. Anything else would be looked for beside the program first.
const std::set<std::string> kAllowedImports = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll",   "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",  "user32.dll", "comctl32.dll",
};

constexpr std::uint16_t kHighEntropyVa = 0x0020, kDynamicBase = 0x0040, kNxCompat = 0x0100;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct Program {
  const wchar_t* path;  // from the test program's folder
  PeWidth width;
};

// This tree's program first.
std::vector<Program> Programs() {
  if (sizeof(void*) == 8)
    return {{L"QVRFileCleanerX64.exe", PeWidth::Bits64}, {L"..\\win32\\QVRFileCleaner.exe", PeWidth::Bits32}};
  return {{L"QVRFileCleaner.exe", PeWidth::Bits32}, {L"..\\win64\\QVRFileCleanerX64.exe", PeWidth::Bits64}};
}

std::wstring PathOf(const Program& program) { return wintest::ProgramFolder() + L"\\" + program.path; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Skips a program the other tree has not built; this tree's own is always there.
#define REQUIRE_BUILT(program, index)                                                            \
  if (!Exists(PathOf(program))) {                                                                \
    ASSERT_NE(index, 0u) << "missing " << wintest::Narrow(PathOf(program));                      \
    GTEST_SKIP() << wintest::Narrow(PathOf(program)) << " is not built (make dist builds both)"; \
  }

void CheckImage(const std::wstring& path, PeWidth width) {
  Win32FileSystem files;
  auto image = ReadPeImage(files, path);
  ASSERT_TRUE(image.has_value()) << wintest::Narrow(path);
  EXPECT_EQ(image->width, width);
  EXPECT_FALSE(image->isDll);
  EXPECT_EQ(image->symbolCount, 0u) << "stripped";
  EXPECT_NE(image->dllCharacteristics & kDynamicBase, 0) << "loads at a random address";
  EXPECT_NE(image->dllCharacteristics & kNxCompat, 0) << "data cannot run";
  if (width == PeWidth::Bits64) {
    EXPECT_NE(image->dllCharacteristics & kHighEntropyVa, 0);
  }
  ASSERT_FALSE(image->imports.empty());
  for (const auto& library : image->imports)
    EXPECT_TRUE(kAllowedImports.count(Lower(library)))
        << wintest::Narrow(path) << " imports " << library << ", which is no KnownDLL";
}

// The program's resources, read without running it.
class ProgramResources {
 public:
  explicit ProgramResources(const std::wstring& path)
      : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ProgramResources() {
    if (module_) FreeLibrary(module_);
  }
  std::string Resource(const wchar_t* type, int id) const {
    HRSRC found = module_ ? FindResourceW(module_, MAKEINTRESOURCEW(id), type) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(module_, found)) : std::string();
  }

 private:
  HMODULE module_;
};

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return std::wstring(value, length && value[length - 1] == 0 ? length - 1 : length);
}

}  // namespace

TEST(ProgramBuild, ImportsOnlyKnownDllsAndIsHardenedAndStripped) {
  const auto programs = Programs();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(wintest::Narrow(programs[i].path));
    REQUIRE_BUILT(programs[i], i);
    CheckImage(PathOf(programs[i]), programs[i].width);
  }
}

// The 64-bit program the 32-bit one carries is the stripped one, held to the same rules.
TEST(ProgramBuild, TheCarriedProgramIsTheStrippedOne) {
  const Program launcher = sizeof(void*) == 8 ? Programs()[1] : Programs()[0];
  REQUIRE_BUILT(launcher, sizeof(void*) == 8 ? 1u : 0u);
  const std::string carried = ProgramResources(PathOf(launcher)).Resource(L"BINARY", 131);
  ASSERT_FALSE(carried.empty());
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring copy = std::wstring(temp) + L"carried-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  std::ofstream(std::filesystem::path(copy), std::ios::binary)
      .write(carried.data(), static_cast<std::streamsize>(carried.size()));
  CheckImage(copy, PeWidth::Bits64);
  DeleteFileW(copy.c_str());
  // CheckImage tells stripped by its symbol table; this only keeps an eye on the size.
  EXPECT_LT(carried.size(), 2048u * 1024) << "about 1.77 MB once stripped (with the journal, the kept log and events)";
}

// The elevation prompt shows the description and the maker; both manifests name Windows 7 to 11.
TEST(ProgramBuild, TellsWindowsWhatItIs) {
  const auto programs = Programs();
  const wchar_t* names[] = {sizeof(void*) == 8 ? L"QVRFileCleanerX64.exe" : L"QVRFileCleaner.exe",
                            sizeof(void*) == 8 ? L"QVRFileCleaner.exe" : L"QVRFileCleanerX64.exe"};
  const char* supportedOs[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(wintest::Narrow(programs[i].path));
    REQUIRE_BUILT(programs[i], i);
    const std::wstring path = PathOf(programs[i]);
    DWORD handle = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &handle));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    EXPECT_EQ(VersionString(info, L"CompanyName"), L"Kestrovan");
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"Kestrovan Driver File Cleaner");
    EXPECT_EQ(VersionString(info, L"ProductName"), L"Kestrovan Driver File Cleaner");
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), names[i]);
    // The version of resources/Version.h, the one the usage text, the quiet run and the release use.
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"" KDC_VERSION_TEXT);
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"" KDC_VERSION_TEXT);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed);
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(KDC_VERSION_MINOR, KDC_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(KDC_VERSION_BUILD, KDC_VERSION_PATCH)));

    const std::string manifest = ProgramResources(path).Resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty());
    for (const char* id : supportedOs) EXPECT_NE(manifest.find(id), std::string::npos) << id;
  }
}

}  // namespace kdc::win32
