// The 64-bit hand-off under Wine: the same code the 32-bit program runs, exercised at 64 bits.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/CleanerApp_win.h"
#include "app/HandOff_win.h"
#include "helpers/WinTestUtil.h"

namespace kdc::win32 {
namespace {

std::wstring ExeFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring TestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return std::wstring(name.begin(), name.end());
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A scratch folder inside the prefix's temporary folder, ending in a backslash.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = std::wstring(temp) + L"handoff-" + std::to_wstring(GetCurrentProcessId()) + L"-" + TestName() + L"\\";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  }
  std::function<std::wstring()> Names(std::vector<std::wstring> names) {
    return [names, i = std::size_t{0}]() mutable { return i < names.size() ? names[i++] : std::wstring(L"x"); };
  }
  std::wstring root_;
};

ProgramBytes Embedded() {
  ProgramBytes bytes;
  EXPECT_EQ(LoadEmbeddedProgram(nullptr, 132, bytes), 0u);
  return bytes;
}

TEST_F(HandOff, CopiesTheEmbeddedBytesUnchangedIntoANewFolder) {
  ProgramBytes bytes = Embedded();
  auto payload = ReadBytes(ExeFolder() + L"..\\..\\tests\\win32\\data\\handoff_payload.bin");
  ASSERT_EQ(bytes.size, 310u);
  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(bytes, root_, Names({L"fresh"}), copy), 0u);
  EXPECT_EQ(copy.folder, root_ + L"fresh");
  EXPECT_EQ(copy.path, root_ + L"fresh\\QVRFileCleanerX64.exe");
  auto written = ReadBytes(copy.path);
  ASSERT_EQ(written.size(), bytes.size);
  EXPECT_EQ(std::memcmp(written.data(), bytes.data, bytes.size), 0);
  if (!payload.empty()) EXPECT_EQ(written, payload);

  // Until the start nobody can change or replace the copy.
  HANDLE writer = CreateFileW(copy.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileW(copy.path.c_str()));
}

TEST_F(HandOff, NeverUsesAFolderThatAlreadyExists) {
  const std::wstring planted = root_ + L"planted";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  std::ofstream(std::filesystem::path(planted + L"\\QVRFileCleanerX64.exe"), std::ios::binary) << "planted";
  ASSERT_TRUE(CreateDirectoryW((root_ + L"plantedToo").c_str(), nullptr));

  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(Embedded(), root_, Names({L"planted", L"plantedToo", L"mine"}), copy), 0u);
  EXPECT_EQ(copy.folder, root_ + L"mine");
  auto untouched = ReadBytes(planted + L"\\QVRFileCleanerX64.exe");
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "planted");
  EXPECT_FALSE(Exists(root_ + L"plantedToo\\QVRFileCleanerX64.exe"));

  // When every name is taken nothing is written and nothing is offered to start.
  ProgramCopy none;
  EXPECT_EQ(WriteProgramCopy(Embedded(), root_, [] { return std::wstring(L"planted"); }, none),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(none.path.empty());
}

TEST_F(HandOff, RefusesPathsThatDoNotFitAndBadFolders) {
  ProgramCopy copy;
  std::wstring longName(MAX_PATH - root_.size() - 10, L'n');
  EXPECT_EQ(WriteProgramCopy(Embedded(), root_, Names({longName}), copy), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(Exists(root_ + longName));
  EXPECT_NE(WriteProgramCopy(Embedded(), root_.substr(0, root_.size() - 1), Names({L"a"}), copy), 0u);
  EXPECT_NE(WriteProgramCopy(Embedded(), root_ + L"missing\\", Names({L"a"}), copy), 0u);
  EXPECT_NE(WriteProgramCopy(Embedded(), root_, Names({L""}), copy), 0u);
  EXPECT_TRUE(copy.path.empty());
}

TEST(HandOffNames, AreRandomAndHexadecimal) {
  std::wstring a = UnpredictableFolderName(), b = UnpredictableFolderName();
  EXPECT_NE(a, b);
  const std::wstring prefix = L"QVRFileCleaner-";
  ASSERT_EQ(a.size(), prefix.size() + 32);
  EXPECT_EQ(a.substr(0, prefix.size()), prefix);
  EXPECT_EQ(a.find_first_not_of(L"0123456789abcdef", prefix.size()), std::wstring::npos);
}

TEST_F(HandOff, StartsExactlyTheWrittenFile) {
  auto probe = ReadBytes(ExeFolder() + L"handoff_probe.exe");
  ASSERT_FALSE(probe.empty());
  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(ProgramBytes{probe.data(), probe.size()}, root_, UnpredictableFolderName, copy), 0u);
  UniqueHandle process;
  ASSERT_EQ(StartProgramCopy(copy, L"", process), 0u);
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 42u);
  auto record = ReadBytes(copy.path + L".started");
  std::wstring started(reinterpret_cast<const wchar_t*>(record.data()), record.size() / sizeof(wchar_t));
  EXPECT_EQ(_wcsicmp(started.c_str(), copy.path.c_str()), 0);
}

// The whole hand-off as the 32-bit program runs it, with the probe program as resource 131.
TEST(WholeHandOff, StartsTheEmbeddedProgramFromANewFolderInTemp) {
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  auto folders = [&] {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(temp) + L"QVRFileCleaner-*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName); while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  };
  const auto before = folders();
  ASSERT_EQ(HandOffToX64Program(nullptr, RunOptions{}), 0);
  auto after = folders();
  ASSERT_EQ(after.size(), before.size() + 1);
  std::wstring made;
  for (const auto& name : after)
    if (std::find(before.begin(), before.end(), name) == before.end()) made = name;
  const std::wstring program = std::wstring(temp) + made + L"\\QVRFileCleanerX64.exe";
  EXPECT_EQ(ReadBytes(program), ReadBytes(ExeFolder() + L"handoff_probe.exe"));

  // The hand-off does not wait; the probe records where it was started from.
  std::vector<unsigned char> record;
  for (int i = 0; i < 300 && record.empty(); ++i, Sleep(100)) record = ReadBytes(program + L".started");
  std::wstring started(reinterpret_cast<const wchar_t*>(record.data()), record.size() / sizeof(wchar_t));
  EXPECT_EQ(_wcsicmp(started.c_str(), program.c_str()), 0);
}

// With /quiet the 32-bit program passes the options on, waits, and answers with the 64-bit
// program's exit code (the probe's 42); the options arrive exactly as they were given.
TEST(WholeHandOff, PassesTheOptionsOnAndWaitsWhenQuiet) {
  RunOptions options;
  options.quiet = true;
  options.preview = true;
  options.logPath = L"C:\\IT logs\\pc 7\\";
  ASSERT_EQ(HandOffToX64Program(nullptr, options), 42);

  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The newest copy's record: the one just written is the only one whose .args holds /quiet.
  std::wstring commandLine;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((std::wstring(temp) + L"QVRFileCleaner-*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    auto record = ReadBytes(std::wstring(temp) + data.cFileName + L"\\QVRFileCleanerX64.exe.args");
    std::wstring text(reinterpret_cast<const wchar_t*>(record.data()), record.size() / sizeof(wchar_t));
    if (text.find(L"/quiet") != std::wstring::npos) commandLine = text;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  ASSERT_FALSE(commandLine.empty());

  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::wstring> args(argv + 1, argv + count);
  LocalFree(argv);
  auto parsed = ParseRunOptions(args);
  ASSERT_TRUE(parsed.has_value()) << wintest::Narrow(commandLine);
  EXPECT_TRUE(parsed->quiet);
  EXPECT_TRUE(parsed->preview);
  EXPECT_EQ(parsed->logPath, options.logPath);
}

// Last in this program on purpose: the restriction holds for the rest of the process.
TEST(StartUp, LibrariesAreLoadedFromTheSystemFolderOnly) {
  HMODULE beside = LoadLibraryW(L"beside_exe_dll.dll");
  ASSERT_NE(beside, nullptr) << "the library beside the program is found by its bare name at first";
  FreeLibrary(beside);

  RestrictLibrarySearch();
  EXPECT_EQ(LoadLibraryW(L"beside_exe_dll.dll"), nullptr);
  HMODULE system = LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr);
  if (system) FreeLibrary(system);
  HMODULE byPath = LoadLibraryW((ExeFolder() + L"beside_exe_dll.dll").c_str());
  EXPECT_NE(byPath, nullptr) << "a full path still loads";
  if (byPath) FreeLibrary(byPath);
}

}  // namespace
}  // namespace kdc::win32
