#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "FakeDialog.h"
#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/run/Options.h"
#include "engine/run/Summary.h"
#include "engine/stages/LeftoverCheck.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

using Json = nlohmann::json;

const std::wstring kInUseSettings = L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ini";
const std::wstring kInUseTwainSource = L"C:\\Windows\\twain_32\\S1500\\S1500.ds";
const std::wstring kRecreatedKey = L"SOFTWARE\\Kestrovan\\CommonFiles";

struct SampleRun {
  explicit SampleRun(bool preview = false, bool faults = false,
                     const std::function<void(sim::SimMachine&)>& prepare = {}) {
    auto& m = sample.machine;
    if (prepare) prepare(m);
    if (faults) {
      m.files.SetInUse(kInUseSettings);     // in a user's folder: fails
      m.files.SetInUse(kInUseTwainSource);  // elsewhere: left for the restart, its folder after it
      m.registry.Find(RegRoot::LocalMachine, kRecreatedKey)->recreated = true;
    }
    Platform real = m.platform();
    PreviewPlatform whatIf(real);
    Platform os = preview ? whatIf.platform() : real;
    run.Preview = preview;
    channel.InitStatusChannel();
    CleanupContext ctx{os, run, channel};
    OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    dialog.Pump(channel);
    lines = StatusLines(channel.StatusText());
  }
  // The check's lines: after "Checking what is left...", before the summary and the closing line.
  std::vector<std::wstring> CheckLines() const {
    auto start = std::find(lines.begin(), lines.end(), L"Checking what is left...");
    if (start == lines.end()) return {};
    return std::vector<std::wstring>(start + 1, lines.end() - 1 - SummaryLines(run).size());
  }
  Json Report() const { return Json::parse(RunReportJson(run, {L"1.0.0.0", L"PC-7", RunExitCode(run)})); }

  sim::SampleMachine sample;
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
  std::vector<std::wstring> lines;
};

std::wstring Wide(const std::string& utf8) { return std::wstring(utf8.begin(), utf8.end()); }  // ASCII targets

// Items the check found still there that the run did not report as failed: each one is a removal
// the run believed done, or a target it never tried.
std::vector<std::wstring> UnreportedLeftovers(const RunState& run) {
  std::vector<std::wstring> unreported;
  for (const auto& item : run.LeftBehind) {
    const bool failed = std::any_of(run.Actions.begin(), run.Actions.end(), [&](const ActionRecord& action) {
      return action.kind == item.kind && action.target == item.target && action.result == ActionResult::Failed;
    });
    if (!failed) unreported.push_back(KindName(item.kind) + std::wstring(L" ") + item.target);
  }
  return unreported;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The status line that shows one recorded action's outcome, by kind and result. A registry key's
// line names it in full, or by its own name for the product-line keys below a user's keys; a
// service's line is its stage line; ending a process has no line of its own.
bool ShowsAction(const Json& action, const std::wstring& line) {
  const std::string kind = action["kind"], result = action["result"], operation = action["operation"];
  const std::wstring target = Wide(action["target"]);
  struct Row {
    std::string kind, result;
    std::function<bool()> shown;
  };
  auto is = [&](const std::wstring& text) { return line == text; };
  auto startsWith = [&](const std::wstring& text) { return line.rfind(text, 0) == 0; };
  const Row table[] = {
      {"file", "done", [&] { return is(L"Deleting " + target + L"..."); }},
      {"file", "failed",
       [&] { return is(L"Deleting " + target + L" failed!") || is(L"Would fail to delete " + target); }},
      {"file", "scheduled at restart", [&] { return is(target + L" will be deleted when Windows restarts."); }},
      {"file", "would do",
       [&] { return is(L"Would delete " + target) || is(L"Would delete " + target + L" when Windows restarts."); }},
      {"registry key", "done",
       [&] { return startsWith(L"Deleting registry key: ") && EndsWith(L"\\" + target, L"\\" + line.substr(23)); }},
      {"registry key", "failed", [&] { return is(L"Left behind: registry key " + target); }},
      {"registry key", "would do",
       [&] { return startsWith(L"Would delete registry key: ") && EndsWith(L"\\" + target, L"\\" + line.substr(27)); }},
      {"product", "done",
       [&] {
         return is(L"Uninstalling " + target + L" completed.") ||
                is(L"Removed the broken installer registration of " + target + L".") ||
                is(L"Removed the orphan uninstall entry of " + target + L": its uninstaller is gone.");
       }},
      {"product", "failed",
       [&] { return is(L"Uninstalling " + target + L" failed!") || is(L"Would fail to uninstall " + target); }},
      {"product", "scheduled at restart",
       [&] { return is(L"A restart is required to finish removing " + target + L"."); }},
      {"product", "would do", [&] { return is(L"Would uninstall " + target); }},
      {"device", "done", [&] { return is(L"Removing driver: " + target); }},
      {"device", "failed",
       [&] { return is(L"Removing driver failed: " + target) || is(L"Would fail to remove driver: " + target); }},
      {"device", "scheduled at restart",
       [&] { return is(L"A restart is required to finish removing driver: " + target); }},
      {"device", "would do", [&] { return is(L"Would remove driver: " + target); }},
      {"driver package", "done", [&] { return is(L"Removed driver package: " + target); }},
      {"driver package", "would do", [&] { return is(L"Would remove driver package: " + target); }},
      {"driver package", "failed", [&] { return startsWith(L"Removing driver package " + target + L" "); }},
      {"service", "done", [&] { return startsWith(operation == "stop" ? L"Stopping the " : L"Starting the "); }},
      {"service", "would do",
       [&] { return startsWith(operation == "stop" ? L"Would stop the " : L"Would start the "); }},
  };
  const std::string rowKind = kind == "folder" ? "file" : kind;
  for (const auto& row : table)
    if (row.kind == rowKind && row.result == result) return row.shown();
  ADD_FAILURE() << "no status line shape for " << kind << " / " << result;
  return false;
}

// Walks the report's actions in order, each to the next status line that shows it; and each line
// that starts an action on a target is one action of the report.
void ExpectReportMatchesLines(const Json& report, const std::vector<std::wstring>& lines) {
  std::size_t at = 0;
  std::vector<std::wstring> fileTargets, reportFileTargets;
  int keyLines = 0, reportKeys = 0;
  for (const auto& action : report["actions"]) {
    if (action["kind"] == "process") continue;
    const std::size_t from = at;
    while (at < lines.size() && !ShowsAction(action, lines[at])) ++at;
    ASSERT_LT(at, lines.size()) << "no line after line " << from << " shows " << action.dump();
    ++at;
    if (action["kind"] == "file" || action["kind"] == "folder") reportFileTargets.push_back(Wide(action["target"]));
    if (action["kind"] == "registry key" && action["result"] != "failed") ++reportKeys;  // a failure has no line
  }
  for (const auto& line : lines) {
    // The line that starts an attempt; "Would fail to delete" is a preview's outcome line after it.
    for (const std::wstring prefix : {L"Deleting ", L"Would delete "}) {
      if (line.rfind(L"Deleting registry key: ", 0) == 0 || line.rfind(L"Would delete registry key: ", 0) == 0) {
        ++keyLines;
        break;
      }
      if (line.rfind(prefix, 0) != 0 || EndsWith(line, L" failed!") || EndsWith(line, L" when Windows restarts."))
        continue;
      std::wstring target = line.substr(prefix.size());
      if (EndsWith(target, L"...")) target.resize(target.size() - 3);
      fileTargets.push_back(target);
      break;
    }
  }
  EXPECT_EQ(Sorted(fileTargets), Sorted(reportFileTargets));
  EXPECT_EQ(keyLines, reportKeys);
}

}  // namespace

TEST(LeftoverCheck, ACleanRunLeavesNothing) {
  SampleRun f;
  EXPECT_EQ(f.CheckLines(), std::vector<std::wstring>{L"Nothing of the maker's is left."});
  EXPECT_EQ(f.lines.back(), L"Driver File Cleaner completed successfully.");
  EXPECT_TRUE(f.run.LeftBehind.empty());
  EXPECT_TRUE(UnreportedLeftovers(f.run).empty());
}

// A file that cannot be deleted is left behind (and was reported failed), one in use elsewhere
// waits for the restart with its folder, and a key that another program makes again at once comes
// back although its deletion succeeded: the check records that one as failed, so that every
// leftover is a failure in the record, the closing line and the exit code.
TEST(LeftoverCheck, ShowsWhatStayedAndWhatWaitsForTheRestart) {
  SampleRun f(false, true);
  EXPECT_EQ(Sorted(f.CheckLines()), Sorted({L"Left behind: file " + kInUseSettings,
                                            L"Left behind: folder C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN",
                                            L"Left for the restart: file " + kInUseTwainSource,
                                            L"Left for the restart: folder C:\\Windows\\twain_32\\S1500",
                                            L"Left behind: registry key HKEY_LOCAL_MACHINE\\" + kRecreatedKey}));
  EXPECT_TRUE(UnreportedLeftovers(f.run).empty());
  EXPECT_EQ(f.run.Actions.back().target, L"HKEY_LOCAL_MACHINE\\" + kRecreatedKey);
  EXPECT_EQ(f.run.Actions.back().result, ActionResult::Failed);
  EXPECT_EQ(f.lines.back(), L"Driver File completed with errors!");
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);

  f.sample.machine.files.Restart();
  for (const auto& path : {kInUseTwainSource, std::wstring(L"C:\\Windows\\twain_32\\S1500")})
    EXPECT_FALSE(f.sample.machine.files.Exists(path));
}

// A user can give an entry of their folder a name whose end Windows drops in a path ("x.ini.", a
// folder "sp "): no path reaches it, so nothing is tried on it (a path would name another entry),
// and it says so, counts a failure and is left behind as itself, not only as its folder.
TEST(LeftoverCheck, NamesNoPathReachesAreReportedAndLeftBehind) {
  const std::wstring folder = L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN";
  SampleRun f(false, false, [&](sim::SimMachine& m) {
    ASSERT_TRUE(m.files.AddEntryNamed(folder, L"KF110.ini.", false));
    ASSERT_TRUE(m.files.AddEntryNamed(folder, L"sp ", true));
  });
  const std::wstring why = L" failed: no path reaches a name that ends in a dot or a blank.";
  for (const std::wstring& line : {L"Deleting " + folder + L"\\KF110.ini." + why,
                                   L"Deleting " + folder + L"\\sp " + why, L"Deleting " + folder + L" failed!"})
    EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), line), 1) << Narrow(line);
  EXPECT_EQ(Sorted(f.CheckLines()),
            Sorted({L"Left behind: file " + folder + L"\\KF110.ini.", L"Left behind: folder " + folder + L"\\sp ",
                    L"Left behind: folder " + folder}));
  EXPECT_TRUE(f.sample.machine.files.Exists(folder + L"\\KF110.ini") == false);  // its neighbour went
  EXPECT_EQ(f.run.ErrorCount, 3);
  EXPECT_TRUE(UnreportedLeftovers(f.run).empty());
}

TEST(LeftoverCheck, APreviewChecksNothing) {
  SampleRun f(true);
  EXPECT_TRUE(f.CheckLines().empty());
  EXPECT_TRUE(f.run.LeftBehind.empty() && f.run.LeftForRestart.empty());
}

TEST(RunReport, MatchesTheStatusLinesActionByAction) {
  for (auto [preview, faults] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::string(preview ? "preview" : "run") + (faults ? " with faults" : ""));
    SampleRun f(preview, faults);
    const Json report = f.Report();
    EXPECT_GT(report["actions"].size(), 30u);
    ExpectReportMatchesLines(report, f.lines);
    EXPECT_EQ(report["preview"], preview);
    EXPECT_EQ(report["exitCode"], RunExitCode(f.run));
    EXPECT_EQ(report["restartRequired"], f.run.RestartRequired);
    EXPECT_EQ(report["leftBehind"].size(), f.run.LeftBehind.size());
    for (const auto& action : report["actions"]) {
      // A failure carries its Windows error, except what the check found left without one; and a
      // preview never claims anything done.
      const bool foundLeft = std::any_of(report["leftBehind"].begin(), report["leftBehind"].end(),
                                         [&](const Json& item) { return item["target"] == action["target"]; });
      if (action["result"] == "failed" && action["kind"] != "product" && !foundLeft) {
        EXPECT_TRUE(action.contains("error")) << action.dump();
      }
      if (preview) {
        EXPECT_NE(action["result"], "done") << action.dump();
      }
    }
    const auto process = std::find_if(report["actions"].begin(), report["actions"].end(),
                                      [](const Json& a) { return a["kind"] == "process"; });
    ASSERT_NE(process, report["actions"].end());
    EXPECT_EQ((*process)["result"], preview ? "would do" : "done");
  }
}

TEST(RunReport, NamesTheRunAndWhatIsLeft) {
  SampleRun f(false, true);
  const Json report = f.Report();
  EXPECT_EQ(report["version"], "1.0.0.0");
  EXPECT_EQ(report["computer"], "PC-7");
  const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  EXPECT_TRUE(std::regex_match(report["started"].get<std::string>(), iso)) << report["started"];
  EXPECT_TRUE(std::regex_match(report["ended"].get<std::string>(), iso)) << report["ended"];
  EXPECT_LE(report["started"].get<std::string>(), report["ended"].get<std::string>());
  EXPECT_EQ(report["exitCode"], 2);
  EXPECT_EQ(report["restartRequired"], true);
  EXPECT_EQ(report["leftBehind"],
            Json::parse(R"([{"kind":"file","target":"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ini"},)"
                        R"({"kind":"folder","target":"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN"},)"
                        R"({"kind":"registry key","target":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\CommonFiles"}])"));
  const auto inUse = std::find_if(report["actions"].begin(), report["actions"].end(), [](const Json& a) {
    return a["result"] == "scheduled at restart" && a["kind"] == "file";
  });
  ASSERT_NE(inUse, report["actions"].end());
  EXPECT_EQ((*inUse)["target"], "C:\\Windows\\twain_32\\S1500\\S1500.ds");
  EXPECT_EQ((*inUse)["error"], 32);  // the sharing violation that sent it to the restart
}

// The point is made before the worker's first change (devices go first) and ended at the end,
// and the report says so; a preview makes none.
TEST(RunReport, RestorePointBeforeTheFirstChange) {
  SampleRun f;
  const auto made = std::find(f.lines.begin(), f.lines.end(), L"Created restore point 1.");
  const auto firstRemoval = std::find_if(
      f.lines.begin(), f.lines.end(), [](const std::wstring& line) { return line.rfind(L"Removing driver", 0) == 0; });
  ASSERT_NE(firstRemoval, f.lines.end());
  EXPECT_LT(made, firstRemoval);
  ASSERT_EQ(f.sample.machine.systemRestore.points.size(), 1u);
  EXPECT_FALSE(f.sample.machine.systemRestore.points[0].open);
  EXPECT_EQ(f.Report()["restorePoint"], Json::parse(R"({"result":"created","sequenceNumber":1})"));

  SampleRun preview(true);
  EXPECT_TRUE(preview.sample.machine.systemRestore.points.empty());
  EXPECT_EQ(preview.Report()["restorePoint"], Json::parse(R"({"result":"would create"})"));
}

TEST(RunReport, TextIsUtf8) {
  EXPECT_EQ(IsoUtcTime(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  const std::wstring pair = {L'Z', L'o', static_cast<wchar_t>(0xEB), static_cast<wchar_t>(0xD83D),
                             static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(Utf8(pair), "Zo\xC3\xAB\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8(std::wstring{static_cast<wchar_t>(0xD800), L'a'}),
            "\xEF\xBF\xBD"
            "a");  // a lone surrogate
  RunState run;
  run.Record(ActionKind::File, L"delete", L"C:\\Users\\Zo\u00eb\\\"q\".ini", ActionResult::Done);
  const Json report = Json::parse(RunReportJson(run, {}));
  EXPECT_EQ(report["actions"][0]["target"], "C:\\Users\\Zo\xC3\xAB\\\"q\".ini");
}

// A user can name files with lone surrogates, which UTF-8 cannot carry: two such names would read
// alike. Beside the readable text the report keeps each name's exact UTF-16; ordinary names stay as
// they were, and the document stays valid JSON.
TEST(RunReportHostile, NamesWithLoneSurrogatesStayApart) {
  const std::wstring profile = std::wstring(L"C:\\Users\\k") + static_cast<wchar_t>(0xDC00);
  const std::wstring high = profile + L"\\a" + static_cast<wchar_t>(0xD800) + L".ini";
  const std::wstring low = profile + L"\\a" + static_cast<wchar_t>(0xDFFF) + L".ini";
  RunState run;
  run.ProfilePlaces[profile] = profile;  // an account name cannot hold one, a path can
  run.Record(ActionKind::File, L"delete", high, ActionResult::Done);
  run.Record(ActionKind::File, L"delete", low, ActionResult::Failed, 5);
  run.Record(ActionKind::File, L"delete", L"C:\\Plain.ini", ActionResult::Done);
  run.LeftBehind.push_back({ActionKind::File, low});
  run.Backup = {BackupResult::Made, profile, L""};
  const Json report = Json::parse(RunReportJson(run, {}));
  const Json& actions = report["actions"];
  EXPECT_EQ(actions[0]["target"], actions[1]["target"]) << "the readable text alone reads alike";
  EXPECT_EQ(actions[0]["targetUtf16"], Utf16Hex(high));
  EXPECT_EQ(actions[1]["targetUtf16"], Utf16Hex(low));
  EXPECT_EQ(Utf16Hex(std::wstring{L'a', static_cast<wchar_t>(0xDFFF)}), "0061dfff");  // as the manifest has it
  EXPECT_EQ(actions[0]["profileUtf16"], Utf16Hex(profile));
  EXPECT_EQ(report["leftBehind"][0]["targetUtf16"], Utf16Hex(low));
  EXPECT_EQ(report["backup"]["folderUtf16"], Utf16Hex(profile));
  EXPECT_EQ(actions[2], Json::parse(R"({"kind":"file","operation":"delete","target":"C:\\Plain.ini","result":"done"})"));
  // Each exact form right after the text it belongs to.
  const std::string text = RunReportJson(run, {});
  const std::size_t first = text.find("\"actions\"");
  EXPECT_LT(text.find("\"target\"", first), text.find("\"targetUtf16\"", first));
  EXPECT_LT(text.find("\"targetUtf16\"", first), text.find("\"result\"", first));
}

}  // namespace kdc::test
