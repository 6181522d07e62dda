// The status log and report files a run writes, with a window or without, on real files under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/RunFiles_win.h"
#include "helpers/WinTestUtil.h"

namespace kdc::win32 {
namespace {

using wintest::ReadBytes;

TEST(StatusLog, IsUtf16WithoutByteOrderMarkAndReplacesAnOldFile) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"Removerlog-test.txt";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(500, 'x');

  ASSERT_EQ(WriteStatusLogFile(path, L"Starting cleanup\u00e9\r\n"), 0u);
  const unsigned char expected[] = {'S', 0, 't', 0, 'a', 0, 'r', 0, 't', 0, 'i', 0, 'n',  0, 'g',  0, ' ',  0, 'c', 0,
                                    'l', 0, 'e', 0, 'a', 0, 'n', 0, 'u', 0, 'p', 0, 0xe9, 0, '\r', 0, '\n', 0};
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>(std::begin(expected), std::end(expected)));
  ASSERT_EQ(WriteStatusLogFile(path, L""), 0u);
  EXPECT_TRUE(ReadBytes(path).empty());
  EXPECT_NE(WriteStatusLogFile(std::wstring(temp) + L"no-such-folder\\Removerlog.txt", L"x"), 0u);
  DeleteFileW(path.c_str());
}

// The report replaces an old file only when complete, through a temporary file beside it that
// does not stay; a half-written one (discarded) leaves the old file as it was.
TEST(RunReportFile, ReplacesTheTargetWhenCompleteAndLeavesNoTemporaryFile) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"report-test-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring path = folder + L"\\pc 7.json";
  std::ofstream(std::filesystem::path(path), std::ios::binary) << "old";
  {
    ReportFile abandoned;
    ASSERT_EQ(abandoned.Open(path), 0u);
  }
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>({'o', 'l', 'd'}));
  ReportFile report;
  ASSERT_EQ(report.Open(path), 0u);
  ASSERT_EQ(report.Commit("{\"a\": \"\xC3\xA9\"}\n"), 0u);
  const std::string written = "{\"a\": \"\xC3\xA9\"}\n";
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>(written.begin(), written.end()));
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
    names.push_back(entry.path().filename().wstring());
  EXPECT_EQ(names, std::vector<std::wstring>{L"pc 7.json"});
  EXPECT_NE(ReportFile().Open(folder + L"\\no-such-folder\\r.json"), 0u);
  std::filesystem::remove_all(std::filesystem::path(folder));
}

// Removes a folder tree as Linux's rm does, taking a link as itself (std::filesystem under Wine
// follows a Linux link to a folder and does not return).
void RemoveAsLinux(const std::wstring& path) {
  const std::string text = wintest::UnixName(path);
  if (text.empty()) return;
  wintest::RunAndWait(L"Z:\\bin\\rm", L"/bin/rm -rf \"" + std::wstring(text.begin(), text.end()) + L"\"");
}

// Run elevated, the report is renamed into place minutes after its folder was checked. An ordinary
// user who swaps that folder, or one above it, for a link to a protected folder meanwhile must not
// get the report put there over a file of the same name. The folder itself is held: Windows refuses
// to move it. Wine lets the one above move (Windows refuses that too while a file below is open)
// and shows the Linux link put in its place as a reparse-point folder.
TEST(RunReportFile, AFolderSwappedForALinkBeforeTheRenameLeavesTheLinkedFolderAlone) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const struct {
    const wchar_t *swapped, *linkedTo, *landsIn;
    bool held;
  } cases[] = {{L"shared\\pc", L"system\\pc", L"shared\\pc-moved", true},
               {L"shared", L"system", L"shared-moved\\pc", false}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "swapped: " << wintest::Narrow(c.swapped));
    const std::wstring base =
        std::wstring(temp) + L"report-swap-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(index++);
    for (const wchar_t* folder : {L"", L"\\system", L"\\system\\pc", L"\\shared", L"\\shared\\pc"})
      ASSERT_TRUE(CreateDirectoryW((base + folder).c_str(), nullptr));
    const std::wstring protectedFile = base + L"\\system\\pc\\pc7.json";
    std::ofstream(std::filesystem::path(protectedFile), std::ios::binary) << "old";

    ReportFile report;
    ASSERT_EQ(report.Open(base + L"\\shared\\pc\\pc7.json"), 0u);
    const std::wstring swapped = base + L"\\" + c.swapped;
    const bool moved = MoveFileW(swapped.c_str(), (swapped + L"-moved").c_str());
    if (c.held) {
      EXPECT_FALSE(moved) << "the report's folder was moved away while held";
    }
    if (moved) {
      ASSERT_TRUE(wintest::LinuxSymlink(base + L"\\" + c.linkedTo, swapped));
    }
    const DWORD committed = report.Commit("new");
    if (!moved) {
      EXPECT_EQ(committed, 0u);
    }
    // Moved, the report lands in the folder it was opened in, or (Wine) is not written at all.
    const std::wstring landed = base + L"\\" + (moved ? c.landsIn : L"shared\\pc") + L"\\pc7.json";
    if (committed == 0) {
      EXPECT_EQ(ReadBytes(landed), std::vector<unsigned char>({'n', 'e', 'w'}));
    }

    EXPECT_EQ(ReadBytes(protectedFile), std::vector<unsigned char>({'o', 'l', 'd'}));
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(base + L"\\system\\pc")))
      names.push_back(entry.path().filename().wstring());
    EXPECT_EQ(names, std::vector<std::wstring>{L"pc7.json"});
    RemoveAsLinux(base);
  }
}

// Paths that cannot take a report are refused when the run starts, not after it, and leave nothing.
TEST(RunReportFile, APathThatCannotTakeTheReportIsRefusedBeforeTheRun) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"report-refused-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
  std::ofstream(std::filesystem::path(folder + L"\\victim"), std::ios::binary) << "old";
  // The temporary name taken first by a link to another file.
  const std::wstring taken = folder + L"\\taken.json";
  ASSERT_TRUE(
      wintest::LinuxSymlink(folder + L"\\victim", taken + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp"));
  for (const std::wstring& path : {folder + L"\\sub", folder + L"\\r.json:x", std::wstring(L"NUL"), taken,
                                   folder + L"\\" + std::wstring(300, L'r') + L".json"}) {
    SCOPED_TRACE(wintest::Narrow(path));
    EXPECT_NE(ReportFile().Open(path), 0u);
  }
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
    names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"sub", L"taken.json." + std::to_wstring(GetCurrentProcessId()) + L".tmp",
                                              L"victim"}));
  EXPECT_EQ(ReadBytes(folder + L"\\victim"), std::vector<unsigned char>({'o', 'l', 'd'}));
  RemoveAsLinux(folder);
}

}  // namespace
}  // namespace kdc::win32
