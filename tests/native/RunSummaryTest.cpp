/*
 * Checks the closing summary of a run in two ways. The first test feeds hand-built action lists to
 * SummaryLines and compares the exact wording. The second drives whole runs on the simulated PC
 * and compares the summary with the JSON report made from the same RunState. To make text and JSON
 * comparable, SummaryCounts parses the lines and ReportCounts tallies the actions, both into one
 * map of phrase, kind and count, so a miscount or a lost action on either side shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/run/Options.h"
#include "engine/run/Summary.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

using Json = nlohmann::json;

// The error is optional and does not affect the expected wording: below, failures with 32 and with
// 5 are counted together as "2 files".
ActionRecord Act(ActionKind kind, const wchar_t* operation, const wchar_t* target, ActionResult result,
                 std::optional<std::uint32_t> error = std::nullopt) {
  return {kind, operation, target, result, error};
}

// SummaryLines reads its input from the RunState alone, so setting these three fields stands in
// for a whole run.
RunState WithActions(std::vector<ActionRecord> actions, bool preview = false, bool restart = false) {
  RunState run;
  run.Preview = preview;
  run.RestartRequired = restart;
  run.Actions = std::move(actions);
  return run;
}

TEST(RunSummary, OneLinePerOutcomeWithCountsByKind) {
  using K = ActionKind;
  using R = ActionResult;
  // Each case pairs a finished state with its complete text. In the case with failures, product q
  // is done, product p and file f wait for the restart, and device d and files g and h failed.
  // That gives one line for each outcome, and the restart flag adds the last.
  const struct {
    const char* name;
    RunState run;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"nothing found", WithActions({}), {L"Removed: nothing."}},
      {"one of each; services and processes are stopped, not removed",
       WithActions({Act(K::Service, L"stop", L"Tapwise 4.0 Monitor", R::Done),
                    Act(K::Process, L"end", L"TWMONEX.exe (process 7)", R::Failed),
                    Act(K::Device, L"remove", L"d", R::Done), Act(K::Product, L"uninstall", L"p", R::Done),
                    Act(K::DriverPackage, L"remove", L"oem3.inf (kf110.inf)", R::Done),
                    Act(K::File, L"delete", L"f", R::Done), Act(K::RegistryKey, L"delete", L"k", R::Done)}),
       {L"Removed: 1 product, 1 device, 1 driver package, 1 file, 1 registry key."}},
      {"files and folders together, folders alone",
       WithActions({Act(K::File, L"delete", L"a", R::Done), Act(K::Folder, L"delete", L"b", R::Done),
                    Act(K::Folder, L"delete", L"c", R::Done), Act(K::Folder, L"delete", L"d", R::Failed),
                    Act(K::Folder, L"delete", L"e", R::Failed)}),
       {L"Removed: 3 files and folders.", L"Could not remove: 2 folders (see above)."}},
      {"failures and what the restart finishes",
       WithActions(
           {Act(K::Product, L"uninstall", L"p", R::ScheduledAtRestart), Act(K::Product, L"uninstall", L"q", R::Done),
            Act(K::Device, L"remove", L"d", R::Failed), Act(K::File, L"delete", L"f", R::ScheduledAtRestart, 32),
            Act(K::File, L"delete", L"g", R::Failed, 32), Act(K::File, L"delete", L"h", R::Failed, 5)},
           false, true),
       {L"Removed: 1 product.", L"Left for the restart: 1 product, 1 file.",
        L"Could not remove: 1 device, 2 files (see above).", L"Windows must restart to finish."}},
      {"everything failed",
       WithActions({Act(K::RegistryKey, L"delete", L"k", R::Failed, 5)}),
       {L"Removed: nothing.", L"Could not remove: 1 registry key (see above)."}},
      {"a preview",
       WithActions({Act(K::Product, L"uninstall", L"p", R::WouldDo), Act(K::Product, L"uninstall", L"q", R::WouldDo),
                    Act(K::File, L"delete", L"f", R::Failed, 32), Act(K::RegistryKey, L"delete", L"k", R::WouldDo)},
                   true),
       {L"Would remove: 2 products, 1 registry key.", L"Would fail to remove: 1 file (see above)."}},
      {"a preview that finds nothing", WithActions({}, true), {L"Would remove: nothing."}},
  };
  // Whole vectors are compared, so an extra line, a missing line or a changed order fails as well
  // as a wrong count.
  for (const auto& c : cases) EXPECT_EQ(SummaryLines(c.run), c.lines) << c.name;
}

// What the summary lines say, as {phrase: {kind: count}}; files and folders count together.
std::map<std::wstring, std::map<std::wstring, int>> SummaryCounts(const std::vector<std::wstring>& lines) {
  // Singular and plural lead to one name. Files and folders must share theirs, because a line such
  // as "3 files and folders" cannot be split back into two counts.
  static const std::map<std::wstring, std::wstring> kinds = {{L"product", L"product"},
                                                             {L"products", L"product"},
                                                             {L"device", L"device"},
                                                             {L"devices", L"device"},
                                                             {L"driver package", L"driver package"},
                                                             {L"driver packages", L"driver package"},
                                                             {L"file", L"file or folder"},
                                                             {L"files", L"file or folder"},
                                                             {L"folder", L"file or folder"},
                                                             {L"folders", L"file or folder"},
                                                             {L"files and folders", L"file or folder"},
                                                             {L"registry key", L"registry key"},
                                                             {L"registry keys", L"registry key"}};
  std::map<std::wstring, std::map<std::wstring, int>> counts;
  for (std::wstring line : lines) {
    // A line without a colon and blank, such as the restart sentence, carries no counts and is
    // left out here; the test checks it separately.
    const std::size_t colon = line.find(L": ");
    if (colon == std::wstring::npos) continue;
    const std::wstring phrase = line.substr(0, colon);
    line = line.substr(colon + 2);
    // The longer ending has to be tried first. Both endings match a failure line, and cutting only
    // the full stop would leave "(see above)" attached to the last kind, which the lookup below
    // would not find.
    for (const wchar_t* end : {L" (see above).", L"."})
      if (line.size() > wcslen(end) && line.compare(line.size() - wcslen(end), wcslen(end), end) == 0) {
        line.resize(line.size() - wcslen(end));
        break;
      }
    // Indexing alone creates an empty entry, so "Removed: nothing." still differs from a summary
    // that has no such line.
    if (line == L"nothing") {
      counts[phrase];
      continue;
    }
    // "1 device, 2 files" is 17 characters: the first item ends at 8 and the next starts at 10.
    // The last item finds no comma, so its end becomes 17 and start becomes 19, which ends the
    // loop.
    for (std::size_t start = 0; start < line.size();) {
      std::size_t end = line.find(L", ", start);
      if (end == std::wstring::npos) end = line.size();
      const std::wstring item = line.substr(start, end - start);
      const std::size_t blank = item.find(L' ');
      // Only the first blank separates count from kind, so "1 driver package" keeps its two-word
      // kind. An unknown kind makes at() throw, so new wording fails the test instead of being
      // skipped.
      counts[phrase][kinds.at(item.substr(blank + 1))] += std::stoi(item.substr(0, blank));
      start = end + 2;
    }
  }
  return counts;
}

// The same, counted from the report's actions.
std::map<std::wstring, std::map<std::wstring, int>> ReportCounts(const Json& report) {
  const bool preview = report["preview"];
  // Only a failure is worded differently in a preview. A result outside these four makes at()
  // throw below.
  const std::map<std::string, std::wstring> phrases = {
      {"done", L"Removed"},
      {"would do", L"Would remove"},
      {"scheduled at restart", L"Left for the restart"},
      {"failed", preview ? L"Would fail to remove" : L"Could not remove"}};
  std::map<std::wstring, std::map<std::wstring, int>> counts;
  counts[preview ? L"Would remove" : L"Removed"];  // always said, if only as "nothing"
  for (const auto& action : report["actions"]) {
    std::string kind = action["kind"];
    // Stopped services and ended processes are in the report but are not removals, so the summary
    // leaves them out of its counts.
    if (kind == "service" || kind == "process") continue;
    if (kind == "file" || kind == "folder") kind = "file or folder";
    ++counts[phrases.at(action["result"])][std::wstring(kind.begin(), kind.end())];
  }
  return counts;
}

// The sample PC, with what goes wrong in the field: a file in use in a user's folder (fails) and
// one elsewhere (left for the restart), a device the class installer refuses to remove, and a
// product whose uninstaller asks for a restart.
TEST(RunSummary, MatchesTheReportOfWholeRuns) {
  // The four cases combine preview and faults in every way, so both wordings of a failure are
  // reached.
  const struct {
    const char* name;
    bool preview, faults;
  } cases[] = {{"clean run", false, false},
               {"run with failures and a restart", false, true},
               {"preview", true, false},
               {"preview with foreseen failures", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SampleMachine sample;
    auto& m = sample.machine;
    if (c.faults) {
      m.files.SetInUse(L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\KF110.ini");
      m.files.SetInUse(L"C:\\Windows\\twain_32\\S1500\\S1500.ds");
      m.devices.interfaces.front().removeFails = true;
      // Exit code 3010 is the Windows Installer code for success with a restart needed.
      sample.installer.Add({.code = L"{22222222-3333-4444-5555-666666666666}",
                            .name = L"Pagevault 4",
                            .publisher = L"Kestrovan Imaging",
                            .version = L"4.5",
                            .exitCode = 3010});
    }
    Platform real = m.platform();
    PreviewPlatform whatIf(real);
    // The preview platform wraps the real one, so a preview sees the same machine and the same
    // faults as the run it foretells.
    Platform os = c.preview ? whatIf.platform() : real;
    RunState run;
    run.Preview = c.preview;
    StatusChannel channel;
    channel.InitStatusChannel();
    FakeDialog dialog;
    CleanupContext ctx{os, run, channel};
    // The worker body is called on this thread, so the run is over when OnProceed returns and Pump
    // can then deliver what was posted.
    OnProceed(ctx, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    dialog.Pump(channel);
    const auto lines = StatusLines(channel.StatusText());

    const auto summary = SummaryLines(run);
    // The slice below counts back from the end. With too few lines it would start before the
    // beginning, so the test stops here instead.
    ASSERT_GE(lines.size(), summary.size() + 1);
    // With 10 lines and a summary of 3, this takes indexes 6 to 8 and leaves index 9, the closing
    // line.
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 1 - summary.size(), lines.end() - 1), summary)
        << "the summary stands right before the closing line";
    const Json report = Json::parse(RunReportJson(run, {L"1.0.0.0", L"PC-7", RunExitCode(run)}));
    EXPECT_EQ(SummaryCounts(summary), ReportCounts(report));
    const bool restartLine =
        std::find(summary.begin(), summary.end(), L"Windows must restart to finish.") != summary.end();
    // A preview must not announce a restart, whatever the report's flag says.
    EXPECT_EQ(restartLine, report["restartRequired"] == true && !c.preview);
    // The comparison above would also hold if both sides missed the same thing. These fixed
    // expectations make sure the injected faults really reached the summary.
    if (c.faults && !c.preview) {
      EXPECT_TRUE(restartLine);
      EXPECT_EQ(SummaryCounts(summary)[L"Could not remove"][L"device"], 1);
    }
  }
}

}  // namespace
}  // namespace kdc::test
