// Whatever stops a run, nothing it removed is lost and the next start puts the PC's own state back.
// The sample run is ended at its platform calls as a killed process ends (nothing after the call
// runs, no destructor reaches the machine), the program is started again to restore the run's
// backup, and the PC must then be as it was before the run. And an exception thrown from the
// platform inside any stage must still let the run's end steps run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "CrashRun.h"
#include "engine/backup/Journal.h"
#include "engine/pipeline/Pipeline.h"
#include "engine/run/Options.h"
#include "platform/PathText.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

// The one switch for these tests: they hold once every change is journaled in the backup before it
// is made, the next start repairs what an interrupted run left (hives, restore-point frequency,
// image-acquisition service), and every stage is guarded so that the end steps always run.
constexpr bool kInterruptedRunsAreRecoverable = true;

// Every call of these stages is a kill point; of the others, every kSpread-th.
const std::set<std::wstring> kEveryCallOf = {L"files", L"registry"};
constexpr std::uint64_t kSpread = 20;
constexpr std::size_t kShownPerStage = 3;  // failing kills named per stage; the rest are counted

std::wstring Describe(const CrashFinding& finding) {
  std::wstring text;
  if (!finding.differences.empty())
    text += L"first of " + std::to_wstring(finding.differences.size()) + L" differences: " + finding.differences.front();
  for (const auto& left : finding.leftBehind) text += (text.empty() ? L"" : L"; ") + left;
  return text;
}

TEST(CrashConsistency, ARunKilledAtAnyCallLosesNothingOnceTheNextStartRestoresItsBackup) {
  if (!kInterruptedRunsAreRecoverable) GTEST_SKIP() << "needs the journal, the repair at start and guarded stages";
  const std::vector<TracedCall> trace = TraceSampleRun();
  std::set<std::uint64_t> kills;
  for (std::uint64_t call = 0; call < trace.size(); ++call)
    if (kEveryCallOf.count(trace[call].stage) || call % kSpread == 0 || call + 1 == trace.size()) kills.insert(call);
  const std::map<std::uint64_t, CrashFinding> findings = KillAtEach(kills);
  ASSERT_EQ(findings.size(), kills.size());

  std::map<std::wstring, std::pair<std::size_t, std::size_t>> failingOfStage;  // failing, cases
  for (const auto& [call, finding] : findings) {
    auto& [failing, cases] = failingOfStage[trace[call].stage];
    ++cases;
    if (finding.Holds()) continue;
    if (++failing <= kShownPerStage)
      ADD_FAILURE() << "killed at call " << call << " (" << Narrow(trace[call].stage) << ", " << Narrow(finding.callName)
                    << "): " << Narrow(Describe(finding)) << "\nThe restore said:\n"
                    << Narrow(finding.restoreText);
  }
  for (const auto& [stage, counts] : failingOfStage)
    EXPECT_EQ(counts.first, 0u) << "of " << counts.second << " kills in the stage " << Narrow(stage);
}

// A power cut keeps only what was flushed. Each file or key the run removes that its journal names
// as kept must be named in what was flushed before it went, or the next start could not put it back.
TEST(CrashConsistency, NothingLeavesItsPlaceBeforeItsJournalLineIsOnTheDisk) {
  CrashRun crash(kNoCall);
  sim::SimMachine& machine = crash.m.machine;
  std::size_t durable = 0;
  machine.files.afterFlush = [&](const std::wstring& path) {
    const std::wstring name = std::wstring(L"\\") + kBackupJournalName;
    if (path.size() > name.size() && EqualsNoCase(std::wstring_view(path).substr(path.size() - name.size()), name))
      durable = machine.files.ContentOf(path).size();
  };
  auto places = [&] {
    std::set<std::wstring> all;
    for (const auto& path : machine.files.AllPaths()) all.insert(ToUpperAscii(path));
    for (const auto& path : machine.registry.AllPaths(RegRoot::LocalMachine))
      all.insert(ToUpperAscii(L"HKEY_LOCAL_MACHINE\\" + path));
    for (const auto& path : machine.registry.AllPaths(RegRoot::Users)) all.insert(ToUpperAscii(L"HKEY_USERS\\" + path));
    return all;
  };
  const std::set<std::string> removals = {"IRegKey::Delete", "IOpenEntry::MoveInto", "IOpenEntry::Delete",
                                          "IOpenEntry::DeleteFileInside"};
  std::set<std::wstring> beforeRemoval;
  bool removed = false;
  std::map<std::wstring, std::size_t> goneWhenDurable;  // each place gone, and how much was flushed then
  crash.killed.gate().onCall = [&](std::uint64_t, const char* name) {
    if (removed) {  // the removal is done: what it took, against what was on the disk by then
      const std::set<std::wstring> now = places();
      for (const auto& place : beforeRemoval)
        if (!now.count(place)) goneWhenDurable.emplace(place, durable);
      removed = false;
    }
    if (removals.count(name) && !crash.run.Backup.folder.empty()) {
      beforeRemoval = places();
      removed = true;
    }
  };
  crash.Run();
  ASSERT_TRUE(crash.finished);
  const std::vector<std::uint8_t> journal =
      machine.files.ContentOf(crash.run.Backup.folder + L"\\" + kBackupJournalName);
  int checked = 0;
  std::vector<std::wstring> early;
  for (std::size_t at = 0, end; at < journal.size(); at = end + 1) {
    end = std::find(journal.begin() + static_cast<std::ptrdiff_t>(at), journal.end(), '\n') - journal.begin();
    const auto line = nlohmann::json::parse(journal.begin() + static_cast<std::ptrdiff_t>(at),
                                            journal.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!line.is_object() || !line.contains("n") || !line.value("restorable", false)) continue;
    const std::string place = line["place"].is_string() ? line["place"].get<std::string>() : "";
    auto gone = goneWhenDurable.find(ToUpperAscii(std::wstring(place.begin(), place.end())));
    if (gone == goneWhenDurable.end()) continue;
    ++checked;
    if (gone->second <= end) early.push_back(gone->first);
  }
  EXPECT_GT(checked, 40);
  EXPECT_TRUE(early.empty()) << early.size() << " removed before their line was on the disk, the first "
                             << Narrow(early.front());
}

// Where the exception is thrown: a call in the middle of a stage, or right after the run changed
// something that only its end steps put back.
struct Hit {
  const char* where;
  std::wstring stage;              // the middle call of this stage, or
  const char* after = nullptr;     // the call right after the first call of this name
};

std::uint64_t CallOf(const Hit& hit, const std::vector<TracedCall>& trace) {
  std::vector<std::uint64_t> calls;
  for (std::uint64_t call = 0; call < trace.size(); ++call)
    if (hit.after ? std::string(trace[call].name) == hit.after : trace[call].stage == hit.stage) calls.push_back(call);
  if (calls.empty()) return kNoCall;
  return hit.after ? calls.front() + 1 : calls[calls.size() / 2];
}

TEST(CrashConsistency, AnExceptionInAnyStageStillRunsTheEndSteps) {
  if (!kInterruptedRunsAreRecoverable) GTEST_SKIP() << "needs the journal, the repair at start and guarded stages";
  const std::vector<TracedCall> trace = TraceSampleRun();
  const Hit hits[] = {
      {"preparing", L"preparing"},
      {"removing devices", L"devices"},
      {"uninstalling", L"uninstalls"},
      {"removing driver packages", L"driver packages"},
      {"listing files", L"file lists"},
      {"stopping the image-acquisition service", L"image service stop"},
      {"removing files", L"files"},
      {"removing registry keys", L"registry"},
      {"while a user's hive is loaded", L"", "IRegistry::LoadHive"},
      {"while the restore-point frequency is changed", L"", "ISystemRestore::SetCreationFrequency"},
  };
  for (const Hit& hit : hits) {
    const std::uint64_t call = CallOf(hit, trace);
    ASSERT_NE(call, kNoCall) << hit.where;
    SCOPED_TRACE(std::string("std::bad_alloc ") + hit.where + ", at call " + std::to_string(call) + " (" +
                 trace[call].name + ")");
    CrashRun crash(kNoCall, call);
    crash.Run();
    EXPECT_EQ(crash.exceptionLeft, "");
    EXPECT_TRUE(crash.finished);
    // The end steps, before any next start: the service runs, no hive stays loaded, the frequency is back.
    for (const auto& left : crash.StateLeftBehind()) ADD_FAILURE() << Narrow(left);
    const std::vector<std::wstring> lines = StatusLines(crash.runText);
    EXPECT_TRUE(!lines.empty() && lines.back() == ClosingLine(crash.run)) << Narrow(crash.runText);
    EXPECT_EQ(RunExitCode(crash.run), kExitCompletedWithErrors);
    // The journal was closed: the backup gives back everything the run removed.
    crash.RestartAndRestore();
    const std::vector<std::wstring> differences = crash.Differences();
    EXPECT_TRUE(differences.empty()) << Narrow(differences.front()) << "\nThe restore said:\n" << Narrow(crash.restoreText);
  }
}

}  // namespace
}  // namespace kdc::test
