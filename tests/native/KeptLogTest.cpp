// Every run keeps its log where administrators collect it, as the run goes, and the folder keeps
// the newest twenty run logs and never loses anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "FakeDialog.h"
#include "engine/pipeline/Report.h"
#include "engine/records/KeptLog.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

constexpr wchar_t kCleaner[] = L"C:\\ProgramData\\QVRFileCleaner";
constexpr wchar_t kLogs[] = L"C:\\ProgramData\\QVRFileCleaner\\Logs";

std::wstring FromUtf16Le(const std::vector<std::uint8_t>& bytes) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A run (or preview) of the program on the machine, keeping its log as the program does.
struct LoggedRun {
  explicit LoggedRun(sim::SimMachine& m, bool preview = false, LogFormat format = LogFormat::Plain)
      : machine(m), whatIf(real), os(preview ? whatIf.platform() : real) {
    run.Preview = preview;
    run.BackupAsked = preview ? BackupChoice::Make : BackupChoice::Skip;
    run.Log = std::make_shared<KeptLog>(real, format, 7);
    channel.InitStatusChannel();
  }
  std::vector<std::wstring> Run() {
    CleanupContext ctx{os, run, channel};
    OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    dialog.Pump(channel);
    return StatusLines(channel.StatusText());
  }
  std::wstring LogText() { return FromUtf16Le(machine.files.ContentOf(run.LogFile)); }

  sim::SimMachine& machine;
  Platform real = machine.platform();
  PreviewPlatform whatIf;
  Platform os;
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
};

std::vector<std::wstring> RunLogsIn(sim::SimFileSystem& fs) {
  std::vector<std::wstring> names;
  for (const auto& path : fs.AllPaths())
    if (IsAtOrBelow(path, kLogs) && path.size() > std::wstring(kLogs).size() + 1) {
      const std::wstring name = path.substr(std::wstring(kLogs).size() + 1);
      if (IsRunLogName(name)) names.push_back(name);
    }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeptLog, ARunKeepsEveryLineInALogNamedByItsStartAndSaysWhere) {
  sim::SampleMachine sample;
  LoggedRun r(sample.machine);
  const auto lines = r.Run();
  const std::wstring file = std::wstring(kLogs) + L"\\" + RunLogName(r.run.StartedAt, 1);
  EXPECT_EQ(r.run.LogFile, file);
  // The plain layout is the window's: its title first, then the pane's text to the closing line.
  EXPECT_EQ(r.LogText(), std::wstring(ProgramTitle()) + L"\r\n" + r.channel.StatusText());
  const auto starting = std::find(lines.begin(), lines.end(), L"Starting cleanup...");
  ASSERT_NE(starting, lines.end());
  EXPECT_EQ(*(starting + 1), L"Log of this run: " + file);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind(L"Log of", 0) == 0; }), 1);
  const auto report = nlohmann::json::parse(RunReportJson(r.run, {}));
  EXPECT_EQ(report["runLog"]["file"], Utf8(file));
}

// The lines are on the disk as they are shown: a run killed after its foreground leaves them.
TEST(KeptLog, LinesAreWrittenAsTheyAreShown) {
  sim::SampleMachine sample;
  LoggedRun r(sample.machine);
  std::wstring seen;
  r.run.BeforeStage = [&](const std::wstring& doing) {
    if (doing == L"Removing the devices") seen = r.LogText();
  };
  r.Run();
  EXPECT_NE(seen.find(L"Starting cleanup...\r\nLog of this run: "), std::wstring::npos) << Narrow(seen);
}

// The preview writes its log and nothing else: the folder is made if need be, the PC is otherwise
// as it was.
TEST(KeptLog, APreviewKeepsItsLogAndChangesNothingElse) {
  sim::SampleMachine sample;
  auto before = sample.machine.files.AllPaths();
  const auto keysBefore = sample.machine.registry.AllPaths(RegRoot::LocalMachine);
  LoggedRun r(sample.machine, true);
  const auto lines = r.Run();
  auto after = sample.machine.files.AllPaths();
  std::erase_if(after, [](const std::wstring& p) { return IsAtOrBelow(kCleaner, p) || IsAtOrBelow(p, kCleaner); });
  std::erase_if(before, [](const std::wstring& p) { return IsAtOrBelow(kCleaner, p); });
  EXPECT_EQ(after, before);
  EXPECT_EQ(sample.machine.registry.AllPaths(RegRoot::LocalMachine), keysBefore);
  EXPECT_EQ(RunLogsIn(sample.machine.files), std::vector<std::wstring>{RunLogName(r.run.StartedAt, 1)});
  EXPECT_EQ(r.LogText(), std::wstring(ProgramTitle()) + L"\r\n" + r.channel.StatusText());
  EXPECT_EQ(lines.back(), L"Preview complete: nothing was changed. Some removals may fail.");
}

// Twenty run logs stay, this run's among them; what is not a run log (an uninstaller's log, a
// folder or a link under a run log's name, anyone's file) stays, and no link is followed.
TEST(KeptLog, KeepsTheNewestTwentyRunLogsAndNothingElseGoes) {
  sim::SimMachine machine;
  sim::SimFileSystem& fs = machine.files;
  fs.AddFolder(kCleaner);
  fs.AddFolder(kLogs);
  std::vector<std::wstring> old;
  for (int day = 1; day <= 25; ++day) {
    wchar_t name[32];
    std::swprintf(name, 32, L"202611%02d-100000%ls.log", day, day == 25 ? L"-2" : L"");
    old.push_back(name);
    fs.AddFile(std::wstring(kLogs) + L"\\" + name, Bytes("old"));
  }
  const std::vector<std::wstring> others = {L"20261101-090000-uninstall-{0A1B}.log", L"notes.txt"};
  for (const auto& name : others) fs.AddFile(std::wstring(kLogs) + L"\\" + name, Bytes("keep"));
  fs.AddFolder(std::wstring(kLogs) + L"\\20261001-000000.log");
  fs.AddFolder(L"C:\\Elsewhere");
  fs.AddFile(L"C:\\Elsewhere\\precious.txt", Bytes("precious"));
  fs.AddFolderLink(std::wstring(kLogs) + L"\\20261002-000000.log", L"C:\\Elsewhere");

  LoggedRun r(machine);
  r.Run();
  std::vector<std::wstring> kept(old.end() - 19, old.end());
  kept.push_back(RunLogName(r.run.StartedAt, 1));
  std::sort(kept.begin(), kept.end());
  auto logs = RunLogsIn(fs);
  std::erase_if(logs, [](const std::wstring& n) { return n.rfind(L"2026100", 0) == 0; });
  EXPECT_EQ(logs, kept);
  for (const auto& name : others) EXPECT_TRUE(fs.Exists(std::wstring(kLogs) + L"\\" + name)) << Narrow(name);
  EXPECT_TRUE(fs.AttributesOf(std::wstring(kLogs) + L"\\20261001-000000.log") & kFileAttributeDirectory);
  EXPECT_TRUE(fs.AttributesOf(std::wstring(kLogs) + L"\\20261002-000000.log") & kFileAttributeReparsePoint);
  EXPECT_EQ(fs.ContentOf(L"C:\\Elsewhere\\precious.txt"), Bytes("precious"));
}

TEST(KeptLog, RunLogNamesAreOnlyThoseItGives) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"20261218-082500.log", true},  {L"20261218-082500-2.log", true},
      {L"20261218-082500-uninstall-{X}.log", false}, {L"20261218-082500-10.log", false},
      {L"20261218-0825.log", false},   {L"20261218-082500.LOG.txt", false},
      {L"x20261218-082500.log", false}, {L"20261218-082500-.log", false},
  };
  for (const auto& [name, is] : cases) EXPECT_EQ(IsRunLogName(name), is) << Narrow(name);
}

// A folder the run cannot trust gives no log; the run goes on and says why, in its lines and report.
// A preview takes nothing back from a user.
TEST(KeptLog, AFolderAUserCanChangeGivesNoLogAndTheRunGoesOn) {
  sim::SampleMachine sample;
  sample.machine.files.AddFolder(kCleaner);
  sample.machine.files.SetSecurity(kCleaner, sim::SimFileSystem::UsersMayChange());
  LoggedRun r(sample.machine, true);
  const auto lines = r.Run();
  const std::wstring why = L"users other than administrators can change " + std::wstring(kCleaner);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"No log of this run: " + why + L"."), lines.end());
  EXPECT_TRUE(r.run.LogFile.empty());
  EXPECT_FALSE(sample.machine.files.Exists(kLogs));
  EXPECT_EQ(nlohmann::json::parse(RunReportJson(r.run, {}))["runLog"]["reason"], Utf8(why));
  EXPECT_EQ(lines.back(), L"Preview complete: nothing was changed. Some removals may fail.");
}

// The CMTrace layout: a UTF-8 mark, then one record per line that a viewer's pattern reads, typed
// by what the line says.
TEST(KeptLog, TheCmtraceLayoutHasOneTypedRecordPerLine) {
  sim::SampleMachine sample;
  sample.machine.files.deniedDelete.insert(sample.makerFiles.front());  // one failure: an error record
  LoggedRun r(sample.machine, false, LogFormat::Cmtrace);
  const auto lines = r.Run();
  const auto bytes = sample.machine.files.ContentOf(r.run.LogFile);
  ASSERT_GT(bytes.size(), 3u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "\xEF\xBB\xBF");
  const std::string text(bytes.begin() + 3, bytes.end());
  const std::regex record(
      R"re(<!\[LOG\[(.*)\]LOG\]!><time="\d\d:\d\d:\d\d\.\d\d\d\+000" date="\d\d-\d\d-\d{4}" )re"
      R"re(component="QVRFileCleaner" context="" type="([123])" thread="7" file="">)re");
  std::vector<std::string> messages;
  std::map<std::string, int> types;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::smatch match;
    const std::string line = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(line, match, record)) << line;
    messages.push_back(match[1]);
    types[match[1]] = std::stoi(match[2]);
  }
  EXPECT_EQ(start, text.size());
  ASSERT_EQ(messages.size(), lines.size() + 1);
  EXPECT_EQ(messages.front(), Utf8(ProgramTitle()));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(messages[i + 1], Utf8(lines[i]));
  EXPECT_EQ(types["Driver File completed with errors!"], 3);
  EXPECT_EQ(types["Starting cleanup..."], 1);
}

}  // namespace
}  // namespace kdc::test
