// The 64-bit hand-off under Wine: the same code the 32-bit program runs, exercised at 64 bits.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <map>

#include "app/HandOff_win.h"
#include "helpers/WinTestUtil.h"
#include "platform/win32/FileHandle.h"

namespace kdc::win32 {
namespace {

std::wstring ExeFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path = self;
  return path.substr(0, path.rfind(L'\\') + 1);
}

using wintest::ReadBytes;

std::wstring TestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return std::wstring(name.begin(), name.end());
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A command line split as the started program's C runtime splits it, then parsed as it parses it.
std::optional<RunOptions> ParseAsStarted(const std::wstring& commandLine) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!argv) return std::nullopt;
  const UniqueLocalMemory owned(argv);
  std::vector<std::wstring> args(argv + 1, argv + count);
  return ParseRunOptions(args);
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {};
  EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  return temp;
}

// The hand-off folders now in the temporary folder.
std::vector<std::wstring> HandOffFolders() {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((TempFolder() + L"QVRFileCleaner-*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// What the probe recorded about its start (see programs/handoff_probe.cpp), read from the file
// KDC_HANDOFF_RECORD names; the variable is set for the probes this process starts.
class ProbeRecord {
 public:
  ProbeRecord() {
    path_ = TempFolder() + L"probe-record-" + std::to_wstring(GetCurrentProcessId()) + L"-" + TestName() + L".txt";
    DeleteFileW(path_.c_str());
    SetEnvironmentVariableW(L"KDC_HANDOFF_RECORD", path_.c_str());
  }
  ~ProbeRecord() { SetEnvironmentVariableW(L"KDC_HANDOFF_RECORD", nullptr); }
  std::map<std::wstring, std::wstring> Read() const {
    auto bytes = ReadBytes(path_);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::map<std::wstring, std::wstring> fields;
    for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
      const std::wstring line = text.substr(start, end - start);
      const std::size_t equals = line.find(L'=');
      if (equals != std::wstring::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
  }

 private:
  std::wstring path_;
};

// "volume:index" of an open file, as the probe writes it.
std::wstring Identity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return L"unknown";
  return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L"." +
         std::to_wstring(info.nFileIndexLow);
}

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
  EXPECT_TRUE(SamePath(copy.path, root_ + L"fresh\\QVRFileCleanerX64.exe")) << wintest::Narrow(copy.path);
  auto written = ReadBytes(copy.path);
  ASSERT_EQ(written.size(), bytes.size);
  EXPECT_EQ(std::memcmp(written.data(), bytes.data, bytes.size), 0);
  if (!payload.empty()) {
    EXPECT_EQ(written, payload);
  }

  // Until the start nobody can change or replace the copy.
  UniqueFileHandle writer(CreateFileW(copy.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(writer.get(), INVALID_HANDLE_VALUE);
  writer.reset();
  EXPECT_FALSE(DeleteFileW(copy.path.c_str()));
  // Nor can the folder be renamed away (and a link put in its place) while it is held.
  EXPECT_FALSE(MoveFileW(copy.folder.c_str(), (copy.folder + L"-moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // The folder's protected DACL cannot be read back here: Wine keeps no security descriptor on a
  // folder and answers with one made from the Unix permissions.

  // Removed through the handles once the program has ended.
  EXPECT_TRUE(RemoveProgramCopy(copy));
  EXPECT_FALSE(Exists(copy.folder));
}

// Only the very file written is removed: another put at its name once the guard is gone stays.
TEST_F(HandOff, LeavesAnotherFileAtTheCopysNameAlone) {
  const std::vector<std::uint8_t> payload(4096, 0x5A);
  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(ProgramBytes{payload.data(), payload.size()}, root_, UnpredictableFolderName, copy), 0u);
  copy.guard.reset();
  // Made before the copy goes, so that it cannot be given the copy's file number again.
  const std::wstring otherPath = copy.path + L".other";
  UniqueFileHandle other(CreateFileW(otherPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_NE(other.get(), INVALID_HANDLE_VALUE);
  other.reset();
  ASSERT_TRUE(MoveFileExW(otherPath.c_str(), copy.path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(RemoveProgramCopy(copy));
  EXPECT_TRUE(Exists(copy.path));
  DeleteFileW(copy.path.c_str());
  RemoveDirectoryW(copy.folder.c_str());
}

TEST_F(HandOff, NeverUsesAFolderThatAlreadyExists) {
  const std::wstring planted = root_ + L"planted";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  std::ofstream(std::filesystem::path(planted + L"\\QVRFileCleanerX64.exe"), std::ios::binary) << "planted";
  ASSERT_TRUE(CreateDirectoryW((root_ + L"plantedToo").c_str(), nullptr));
  // A file, and a link to a folder elsewhere, at names the launcher may pick.
  std::ofstream(std::filesystem::path(root_ + L"plantedFile"), std::ios::binary) << "planted";
  ASSERT_TRUE(CreateDirectoryW((root_ + L"elsewhere").c_str(), nullptr));
  ASSERT_TRUE(wintest::LinuxSymlink(root_ + L"elsewhere", root_ + L"plantedLink"));

  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(Embedded(), root_,
                             Names({L"planted", L"plantedToo", L"plantedFile", L"plantedLink", L"mine"}), copy),
            0u);
  EXPECT_EQ(copy.folder, root_ + L"mine");
  EXPECT_FALSE(Exists(root_ + L"elsewhere\\QVRFileCleanerX64.exe"));
  auto untouched = ReadBytes(planted + L"\\QVRFileCleanerX64.exe");
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "planted");
  EXPECT_FALSE(Exists(root_ + L"plantedToo\\QVRFileCleanerX64.exe"));

  // When every name is taken nothing is written and nothing is offered to start.
  ProgramCopy none;
  EXPECT_EQ(WriteProgramCopy(
                Embedded(), root_, [] { return std::wstring(L"planted"); }, none),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(none.path.empty());
}

// The user who owns the temporary folder watches for the new folder and tries, as fast as they can,
// to move it away and put their own in its place before the program opens it. The folder is held
// from the instant it is made, so every try fails and the copy lands in the folder the program made.
TEST_F(HandOff, ANewFolderCannotBeSwappedBetweenItsMakingAndItsOpening) {
  const std::wstring made = root_ + L"raced";
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread attacker;
  auto names = [&] {
    attacker = std::thread([&] {
      while (!done) {
        if (MoveFileW(made.c_str(), (made + L"-away").c_str())) {
          ++swaps;
          CreateDirectoryW(made.c_str(), nullptr);
        }
      }
    });
    return std::wstring(L"raced");
  };
  ProgramCopy copy;
  const DWORD error = WriteProgramCopy(Embedded(), root_, names, copy);
  done = true;
  attacker.join();
  ASSERT_EQ(error, 0u);
  EXPECT_EQ(swaps.load(), 0);
  EXPECT_FALSE(Exists(made + L"-away"));
  EXPECT_TRUE(RemoveProgramCopy(copy));
}

TEST_F(HandOff, RefusesPathsThatDoNotFitAndBadFolders) {
  ProgramCopy copy;
  std::wstring longName(MAX_PATH - root_.size() - 10, L'n');
  EXPECT_EQ(WriteProgramCopy(Embedded(), root_, Names({longName}), copy),
            static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(Exists(root_ + longName));
  EXPECT_NE(WriteProgramCopy(Embedded(), root_.substr(0, root_.size() - 1), Names({L"a"}), copy), 0u);
  EXPECT_NE(WriteProgramCopy(Embedded(), root_ + L"missing\\", Names({L"a"}), copy), 0u);
  EXPECT_NE(WriteProgramCopy(Embedded(), root_, Names({L""}), copy), 0u);
  EXPECT_TRUE(copy.path.empty());
}

// CreateProcessW takes 32767 characters with the terminator; a longer line would be cut.
TEST_F(HandOff, NeverStartsACommandLineThatWouldBeCut) {
  ProgramCopy copy;
  copy.path = root_ + L"missing\\QVRFileCleanerX64.exe";
  const std::size_t room = 32766 - (copy.path.size() + 3);  // the quoted path and a space
  UniqueHandle process;
  EXPECT_EQ(StartProgramCopy(copy, std::wstring(room + 1, L'a'), process),
            static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(StartProgramCopy(copy, std::wstring(room, L'a'), process), static_cast<DWORD>(ERROR_PATH_NOT_FOUND))
      << "a line that fits is tried";
  EXPECT_FALSE(process);
}

// A program started from a share could be swapped by whoever controls the share.
TEST_F(HandOff, RefusesATemporaryFolderOffTheLocalDrives) {
  struct Case {
    const wchar_t* path;
    bool local;
  } cases[] = {
      {L"C:\\users\\Temp\\", true},
      {L"c:\\", true},
      {L"\\\\server\\share\\Temp\\", false},
      {L"\\\\?\\UNC\\server\\share\\", false},
      {L"\\\\?\\C:\\Temp\\", false},
      {L"\\\\.\\C:\\Temp\\", false},
      {L"C:Temp\\", false},
      {L"1:\\Temp\\", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOnLocalDrive(c.path), c.local) << wintest::Narrow(c.path);
  ProgramCopy copy;
  EXPECT_EQ(WriteProgramCopy(Embedded(), L"\\\\server\\share\\Temp\\", Names({L"a"}), copy), kTempFolderOnNetwork);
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
  ProbeRecord record;
  ProgramCopy copy;
  ASSERT_EQ(WriteProgramCopy(ProgramBytes{probe.data(), probe.size()}, root_, UnpredictableFolderName, copy), 0u);
  UniqueHandle process;
  ASSERT_EQ(StartProgramCopy(copy, L"", process), 0u);
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 42u);
  auto fields = record.Read();
  EXPECT_TRUE(SamePath(fields[L"started"], copy.path));
  // Not the launcher's current folder, which may be one ordinary users can write to: the program
  // and those it starts would look for libraries there.
  EXPECT_TRUE(SamePath(fields[L"cwd"], wintest::SystemFolder())) << wintest::Narrow(fields[L"cwd"]);
  EXPECT_TRUE(RemoveProgramCopy(copy));
  EXPECT_FALSE(Exists(copy.folder));
}

// The whole hand-off as the 32-bit program runs it, with the probe program as resource 131: in
// every mode it waits for the program, answers with its exit code (the probe's 42) and removes
// the copy and its folder.
TEST(WholeHandOff, StartsTheEmbeddedProgramFromANewFolderInTempAndRemovesIt) {
  ProbeRecord record;
  const auto before = HandOffFolders();
  ASSERT_EQ(HandOffToX64Program(nullptr, RunOptions{}), 42);
  EXPECT_EQ(HandOffFolders(), before) << "the copy and its folder are gone";

  const std::wstring started = record.Read()[L"started"];
  const std::wstring temp = TempFolder(), folderPrefix = temp + L"QVRFileCleaner-";
  ASSERT_GT(started.size(), folderPrefix.size());
  EXPECT_TRUE(SamePath(started.substr(0, folderPrefix.size()), folderPrefix)) << wintest::Narrow(started);
  const std::wstring folder = started.substr(temp.size(), started.rfind(L'\\') - temp.size());
  EXPECT_EQ(folder.size(), std::wstring(L"QVRFileCleaner-").size() + 32);
  EXPECT_TRUE(SamePath(started.substr(started.rfind(L'\\') + 1), L"QVRFileCleanerX64.exe"));
}

// Drive letter Q: made to name a folder, as SUBST does: Wine's drive letters are links in its
// dosdevices folder, reached here through Z:, which names the Linux root.
bool SubstituteDrive(const std::wstring& folder) {
  std::string drive = wintest::UnixName(L"C:\\");  // ".../dosdevices/c:/"
  if (drive.empty()) return false;
  drive = drive.substr(0, drive.rfind("/c:")) + "/q:";
  std::replace(drive.begin(), drive.end(), '/', '\\');
  return wintest::LinuxSymlink(folder, L"Z:" + std::wstring(drive.begin(), drive.end()));
}

// The temporary folder is the user's to set. Whatever it holds, the launcher either starts the
// copy from a new folder of its own, which it removes afterwards, or refuses before it writes
// anything; never from a share.
TEST(WholeHandOff, OddTemporaryFoldersAreUsedOrRefusedCleanly) {
  const std::wstring base = TempFolder() + L"odd-temp-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring target = base + L"\\target\\";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((base + L"\\rel").c_str(), nullptr));
  ASSERT_TRUE(wintest::LinuxSymlink(target, base + L"\\link"));
  wchar_t savedDirectory[MAX_PATH] = {}, savedTmp[32767] = {};
  GetCurrentDirectoryW(MAX_PATH, savedDirectory);
  const bool hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, 32767) != 0;
  ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));

  // startedIn: the folders the copy's folder may be made in, none when refused.
  auto check = [&](const char* name, const std::wstring& tmp, std::vector<std::wstring> startedIn) {
    SCOPED_TRACE(name);
    ProbeRecord record;
    SetEnvironmentVariableW(L"TMP", tmp.c_str());
    RunOptions quiet;
    quiet.Quiet = true;  // a refusal is a line, not a message box
    const int code = HandOffToX64Program(nullptr, quiet);
    SetEnvironmentVariableW(L"TMP", hadTmp ? savedTmp : nullptr);
    const std::wstring started = record.Read()[L"started"];
    if (startedIn.empty()) {
      EXPECT_EQ(code, kExitCompletedWithErrors);
      EXPECT_TRUE(started.empty()) << wintest::Narrow(started);
    } else {
      EXPECT_EQ(code, 42);
      const std::wstring folder = started.substr(0, started.rfind(L'\\', started.rfind(L'\\') - 1) + 1);
      EXPECT_TRUE(std::any_of(startedIn.begin(), startedIn.end(), [&](const std::wstring& in) {
        return SamePath(folder, in);
      })) << wintest::Narrow(started);
      EXPECT_EQ(started.size() - folder.size(), std::wstring(L"QVRFileCleaner-\\QVRFileCleanerX64.exe").size() + 32)
          << wintest::Narrow(started);
    }
    for (const std::wstring& folder : {target, base + L"\\rel\\", base + L"\\"}) {
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW((folder + L"QVRFileCleaner-*").c_str(), &data);
      EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "left behind in " << wintest::Narrow(folder);
      if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
  };
  // Refused: a share, a device path (refused too, though local), one too long to use.
  check("a share", L"\\\\server\\share\\Temp", {});
  check("a device path", L"\\\\?\\" + target, {});
  check("a path too long to use", target + std::wstring(300, L'n'), {});
  // Used, and the copy started from where the folder really is.
  check("a relative path", L"rel", {base + L"\\rel\\"});
  check("a trailing space", base + L"\\target ", {target});
  check("a link to a folder", base + L"\\link", {target});
  // Once Q: names the folder, Wine may name a final path inside it either way.
  ASSERT_TRUE(SubstituteDrive(target));
  check("a drive letter for a folder", L"Q:\\", {L"Q:\\", target});
  SetCurrentDirectoryW(savedDirectory);
}

// With /quiet the options arrive exactly as they were given.
TEST(WholeHandOff, PassesTheOptionsOn) {
  ProbeRecord record;
  RunOptions options;
  options.Quiet = true;
  options.Preview = true;
  options.LogPath = L"C:\\IT logs\\pc 7\\";
  options.ReportPath = L"C:\\IT logs\\pc 7.json";
  ASSERT_EQ(HandOffToX64Program(nullptr, options), 42);

  const std::wstring commandLine = record.Read()[L"args"];
  auto parsed = ParseAsStarted(commandLine);
  ASSERT_TRUE(parsed.has_value()) << wintest::Narrow(commandLine);
  EXPECT_TRUE(parsed->Quiet);
  EXPECT_TRUE(parsed->Preview);
  EXPECT_EQ(parsed->LogPath, options.LogPath);
  EXPECT_EQ(parsed->ReportPath, options.ReportPath);

  // The 64-bit program runs in the system folder: a relative log or report path, or the backup
  // folder of a restore, arrives in full.
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  options.LogPath = L"logs\\run.txt";
  options.ReportPath = L"run.json";
  options.Restore = L"Backups\\20261216-001717";
  ProbeRecord relative;
  ASSERT_EQ(HandOffToX64Program(nullptr, options), 42);
  parsed = ParseAsStarted(relative.Read()[L"args"]);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(SamePath(parsed->LogPath, std::wstring(current) + L"\\logs\\run.txt"))
      << wintest::Narrow(parsed->LogPath);
  EXPECT_TRUE(SamePath(parsed->ReportPath, std::wstring(current) + L"\\run.json"))
      << wintest::Narrow(parsed->ReportPath);
  EXPECT_TRUE(SamePath(parsed->Restore, std::wstring(current) + L"\\Backups\\20261216-001717"))
      << wintest::Narrow(parsed->Restore);

  // A report gathered on a server share arrives as named, its two leading backslashes kept.
  options.ReportPath = L"\\\\server\\share\\PC-7.json";
  ProbeRecord share;
  ASSERT_EQ(HandOffToX64Program(nullptr, options), 42);
  parsed = ParseAsStarted(share.Read()[L"args"]);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->ReportPath, options.ReportPath) << wintest::Narrow(parsed->ReportPath);
}

// Whatever the log value holds, the 64-bit program's own parse gives back exactly the options the
// launcher parsed: no quote or backslash ends the value early and no switch is added or lost.
TEST(WholeHandOff, ForwardedOptionsParseBackExactly) {
  const wchar_t* logPaths[] = {
      L"C:\\IT logs\\pc 7\\", L"C:\\a\" /preview",      L"C:\\a\\\" /?", L"x\\\\\"y\\", L"\"", L"\\",
      L"C:\\tab\there",       L"\\\\server\\share\\\\",
  };
  for (const wchar_t* logPath : logPaths) {
    for (bool preview : {false, true}) {
      RunOptions options;
      options.Quiet = true;
      options.Preview = preview;
      options.NoRestorePoint = !preview;
      options.LogPath = logPath;
      options.ReportPath = logPath;
      const std::wstring commandLine = L"\"C:\\Q\\QVRFileCleanerX64.exe\" " + ForwardedArguments(options);
      auto parsed = ParseAsStarted(commandLine);
      ASSERT_TRUE(parsed.has_value()) << wintest::Narrow(commandLine);
      EXPECT_TRUE(parsed->Quiet);
      EXPECT_EQ(parsed->Preview, preview) << wintest::Narrow(commandLine);
      EXPECT_EQ(parsed->NoRestorePoint, !preview) << wintest::Narrow(commandLine);
      EXPECT_FALSE(parsed->Help) << wintest::Narrow(commandLine);
      EXPECT_EQ(parsed->LogPath, options.LogPath) << wintest::Narrow(commandLine);
      EXPECT_EQ(parsed->ReportPath, options.ReportPath) << wintest::Narrow(commandLine);
    }
  }
}

// A deployment tool that redirects the launcher's output gets the 64-bit program's: the program's
// standard output and error are the very files the launcher was given. (Wine passes a redirected
// output on to a window program even without being asked, so the probe checks the start-up
// record and the files' identity, not only that text arrived.)
TEST(WholeHandOff, PassesStandardOutputAndErrorOnAndNoOtherHandle) {
  ProbeRecord record;
  const std::wstring base = TempFolder() + L"handoff-out-" + std::to_wstring(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  UniqueFileHandle out(
      CreateFileW((base + L".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  UniqueFileHandle err(
      CreateFileW((base + L".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(out && err);
  // An inheritable handle of the launcher that must not reach the program.
  UniqueHandle bystander(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(bystander);
  SetEnvironmentVariableW(L"KDC_HANDOFF_BYSTANDER",
                          std::to_wstring(reinterpret_cast<ULONG_PTR>(bystander.get())).c_str());

  HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE), savedErr = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out.get());
  SetStdHandle(STD_ERROR_HANDLE, err.get());
  RunOptions options;
  options.Quiet = true;
  const int code = HandOffToX64Program(nullptr, options);
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  SetStdHandle(STD_ERROR_HANDLE, savedErr);
  SetEnvironmentVariableW(L"KDC_HANDOFF_BYSTANDER", nullptr);
  ASSERT_EQ(code, 42);

  auto fields = record.Read();
  EXPECT_EQ(fields[L"usestdhandles"], L"1");
  EXPECT_EQ(fields[L"stdout"], Identity(out.get()));
  EXPECT_EQ(fields[L"stderr"], Identity(err.get()));
  EXPECT_EQ(fields[L"bystander"], L"0");
  out.reset();
  auto text = ReadBytes(base + L".out");
  EXPECT_EQ(std::string(text.begin(), text.end()), "probe output\r\n");
}

}  // namespace
}  // namespace kdc::win32
