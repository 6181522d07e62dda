// The real program at its start under Wine: elevation, the files it is told to write, and where
// its libraries come from.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/CleanerApp_win.h"
#include "app/Elevation_win.h"
#include "engine/run/Options.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

using wintest::ReadBytes;

// The folder of this test and of the programs the build puts beside it, ending in a backslash.
std::wstring ExeFolder() { return wintest::ProgramFolder() + L"\\"; }

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  return temp;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Without elevation every step of a run would fail; the program says so and does nothing.
TEST(StartUp, ATokenWithoutElevationIsToldApart) {
  UniqueHandle own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()));
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(own.get(), TokenElevationType, &type, sizeof(type), &size));
  // Wine gives every process a full (elevated) token with a limited one linked to it.
  ASSERT_EQ(type, TokenElevationTypeFull);
  EXPECT_TRUE(TokenIsElevated(own.get()));
  TOKEN_LINKED_TOKEN linked{};
  ASSERT_TRUE(GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof(linked), &size));
  UniqueHandle limited(linked.LinkedToken);
  EXPECT_FALSE(TokenIsElevated(limited.get()));
  EXPECT_FALSE(TokenIsElevated(nullptr));
}

// The real program of this width, started directly with the limited token and /quiet: one plain line,
// exit code 2, nothing run.
TEST(StartUp, TheProgramRefusesToRunWithoutElevation) {
  UniqueHandle own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()));
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof(linked), &size));
  UniqueHandle limited(linked.LinkedToken), primary;
  ASSERT_TRUE(
      DuplicateTokenEx(limited.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, primary.put()));

  const std::wstring outPath = TempFolder() + L"not-elevated-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  UniqueFileHandle out(
      CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(out);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = out.get();
  const std::wstring program = ExeFolder() + (sizeof(void*) == 8 ? L"QVRFileCleanerX64.exe" : L"QVRFileCleaner.exe");
  std::wstring commandLine = L"\"" + program + L"\" /quiet";
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessAsUserW(primary.get(), program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &info));
  UniqueHandle process(info.hProcess), thread(info.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, static_cast<DWORD>(kExitCompletedWithErrors));
  out.reset();
  auto bytes = ReadBytes(outPath);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text, wintest::Narrow(kAdministratorRightsNeeded) + "\r\n") << "one line, and no step of a run";
}

// This width's real program started with the given arguments, its output to a file: the exit
// code, and what it wrote.
int RunProgram(const std::wstring& arguments, std::string& output) {
  const std::wstring outPath = TempFolder() + L"program-out-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  UniqueFileHandle out(
      CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr));
  if (!out) return -1;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = out.get();
  const std::wstring program = ExeFolder() + (sizeof(void*) == 8 ? L"QVRFileCleanerX64.exe" : L"QVRFileCleaner.exe");
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info))
    return -1;
  UniqueHandle process(info.hProcess), thread(info.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.get(), 300000) == WAIT_OBJECT_0) GetExitCodeProcess(process.get(), &code);
  out.reset();
  auto bytes = ReadBytes(outPath);
  output.assign(bytes.begin(), bytes.end());
  DeleteFileW(outPath.c_str());
  return static_cast<int>(code);
}

std::string FileText(const std::wstring& path) {
  auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The elevated program writes its log where the administrator names it, often a folder ordinary
// users may write to. A link they put at that name, or in place of a folder on the way, must not
// turn the write onto another file: the run is refused and the other file is untouched. (Under
// Wine the links are Linux symbolic links, which it shows as reparse points, and a hard link.)
TEST(StartUp, TheLogIsNeverWrittenThroughALink) {
  const std::wstring base = TempFolder() + L"log-links-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  const std::wstring victim = base + L"elsewhere\\pc7.txt";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((base + L"elsewhere").c_str(), nullptr));
  std::ofstream(std::filesystem::path(victim), std::ios::binary) << "precious";
  struct Case {
    const char* name;
    std::wstring log;
    std::function<bool()> plant;
  } cases[] = {
      {"a link at the log's name", base + L"a\\pc7.txt",
       [&] {
         return CreateDirectoryW((base + L"a").c_str(), nullptr) && wintest::LinuxSymlink(victim, base + L"a\\pc7.txt");
       }},
      {"a folder on the way is a link", base + L"b\\pc7.txt",
       [&] { return wintest::LinuxSymlink(base + L"elsewhere", base + L"b"); }},
      {"a folder on the way is a link, no file at its end", base + L"d\\new.txt",
       [&] { return wintest::LinuxSymlink(base + L"elsewhere", base + L"d"); }},
      {"a hard link at the log's name", base + L"c\\pc7.txt",
       [&] {
         return CreateDirectoryW((base + L"c").c_str(), nullptr) &&
                CreateHardLinkW((base + L"c\\pc7.txt").c_str(), victim.c_str(), nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plant());
    // The report is checked as the log is, and its temporary file beside the target as well.
    for (const wchar_t* option : {L"/log:", L"/report:"}) {
      std::string output;
      EXPECT_EQ(RunProgram(L"/quiet /preview \"" + std::wstring(option) + c.log + L"\"", output),
                kExitCompletedWithErrors);
      EXPECT_NE(output.find("nothing was run"), std::string::npos) << output;
      EXPECT_EQ(FileText(victim), "precious");
    }
  }
  EXPECT_FALSE(Exists(base + L"elsewhere\\new.txt")) << "a file made where a link led stays behind";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((base + L"elsewhere\\*.tmp").c_str(), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a report's temporary file made where a link led stays behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);

  // A plain log file that exists, named in the long-path form, is written over from its start.
  const std::wstring plain = base + L"plain.txt";
  std::ofstream(std::filesystem::path(plain), std::ios::binary) << std::string(200000, 'x');
  std::string output;
  const int code = RunProgram(L"/quiet /preview \"/log:\\\\?\\" + plain + L"\"", output);
  EXPECT_TRUE(code == kExitCompleted || code == kExitNothingToClean) << code << output;
  const std::string written = FileText(plain);
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written.find("xxxx"), std::string::npos) << "the old content was not cut off";
}

// A copy of the program in a folder of its own (a Downloads folder, say) with a library planted
// beside it under the name of each library it or the system's libraries load, at start or later,
// that is no KnownDLL: none of them may run. The names are those Wine's own libraries load for a
// quiet run, and those Windows' load for programs like this one. Wine takes a library beside the
// program in place of its own only when told to prefer native ones, so each name is set so.
// Left out: compstui, which Wine's own comdlg32 pulls in at start (through its winspool.drv) from
// beside the program; Windows takes a KnownDLL's dependencies from the system folder.
TEST(StartUp, NoLibraryPlantedBesideTheProgramRuns) {
  const wchar_t* names[] = {
      L"bcrypt",   L"secur32",  L"crypt32",  L"cryptbase",   L"cryptsp",         L"dnsapi",   L"iphlpapi",
      L"kerberos", L"msv1_0",   L"netapi32", L"rsaenh",      L"sspicli",         L"uxtheme",  L"version",
      L"dwmapi",   L"userenv",  L"profapi",  L"propsys",     L"wtsapi32",        L"msi",      L"dbghelp",
      L"oleacc",   L"wintrust", L"comctl32", L"textshaping", L"windows.storage", L"srclient",
  };
  const std::wstring program = sizeof(void*) == 8 ? L"QVRFileCleanerX64.exe" : L"QVRFileCleaner.exe";
  const std::wstring folder = TempFolder() + L"downloads-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW((ExeFolder() + program).c_str(), (folder + program).c_str(), TRUE));
  std::wstring overrides = L"mscoree,mshtml,winemenubuilder.exe=d;";
  for (const wchar_t* name : names) {
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"planted_dll.dll").c_str(), (folder + name + L".dll").c_str(), TRUE));
    overrides += std::wstring(name) + L"=n,b;";
  }
  const std::wstring record = folder + L"record.txt";
  wchar_t saved[4096] = {};
  const bool hadOverrides = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", saved, 4096) != 0;

  // The preview, and a real run on this machine with nothing of the maker's, which asks for a
  // restore point.
  for (const wchar_t* options : {L" /quiet /preview", L" /quiet"}) {
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.c_str());
    SetEnvironmentVariableW(L"KDC_PLANTED_RECORD", record.c_str());
    std::wstring commandLine = L"\"" + folder + program + L"\"" + options;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessW((folder + program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, folder.c_str(), &startup, &info);
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", hadOverrides ? saved : nullptr);
    SetEnvironmentVariableW(L"KDC_PLANTED_RECORD", nullptr);
    ASSERT_TRUE(started);
    UniqueHandle process(info.hProcess), thread(info.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 300000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_TRUE(code == kExitCompleted || code == kExitNothingToClean) << code << wintest::Narrow(options);
    auto loaded = ReadBytes(record);
    EXPECT_TRUE(loaded.empty()) << wintest::Narrow(options) << ": "
                                << wintest::Narrow(std::wstring(reinterpret_cast<const wchar_t*>(loaded.data()),
                                                                loaded.size() / sizeof(wchar_t)));
  }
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
