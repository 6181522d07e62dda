/*
 * Turns the state of a run into one indented JSON text. Small helpers each build one part from the
 * run's records, and the last function joins them with the list of actions and the facts its
 * caller passes in. Nothing here changes the run, so the text shows the state at the moment of the
 * call, end time included. Wide text goes through Utf8 first, since the JSON library throws when
 * it writes a string that is not valid UTF-8.
 */
#include "engine/pipeline/Report.h"

#include <nlohmann/json.hpp>

#include "engine/formats/Encoding.h"
#include "engine/stages/LeftoverCheck.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// These words are values in the report, so changing one changes what its readers see. With no
// default label, a compiler that warns about unhandled enumerators can point out a missing case.
const char* ResultName(ActionResult result) {
  switch (result) {
    case ActionResult::Done:
      return "done";
    case ActionResult::Failed:
      return "failed";
    case ActionResult::ScheduledAtRestart:
      return "scheduled at restart";
    case ActionResult::WouldDo:
      return "would do";
  }
  return "unknown";
}

// A text field, and right after it, when the text holds a lone surrogate (which no UTF-8 carries, so
// it reads as U+FFFD and two names could read alike), its exact UTF-16 code units: "<name>Utf16".
void PutText(nlohmann::ordered_json& entry, const char* name, const std::wstring& text) {
  entry[name] = Utf8(text);
  // The ordered JSON type keeps keys in the order they were added, so the exact units land beside
  // the text they explain.
  if (!IsValidUtf16(text)) entry[std::string(name) + "Utf16"] = Utf16Hex(text);
}

nlohmann::ordered_json Items(const std::vector<FoundItem>& items) {
  // Made an array from the start: with no items the report shows [], where a default JSON value
  // would show null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json entry = {{"kind", Utf8(KindName(item.kind))}};
    PutText(entry, "target", item.target);
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::ordered_json StringArray(const std::vector<std::wstring>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& text : texts) list.push_back(Utf8(text));
  return list;
}

const char* RestorePointResultName(RestorePointResult result) {
  switch (result) {
    case RestorePointResult::NotAsked:
      return "not asked";
    case RestorePointResult::Created:
      return "created";
    case RestorePointResult::Cancelled:
      return "cancelled";
    case RestorePointResult::Skipped:
      return "skipped";
    case RestorePointResult::Failed:
      return "failed";
    case RestorePointResult::WouldCreate:
      return "would create";
  }
  return "unknown";
}

nlohmann::ordered_json RestorePointJson(const RestorePointRecord& point) {
  nlohmann::ordered_json entry = {{"result", RestorePointResultName(point.result)}};
  // Other results leave the number out, whatever the record holds, so it is not taken for a real
  // point's.
  if (point.result == RestorePointResult::Created || point.result == RestorePointResult::Cancelled)
    entry["sequenceNumber"] = point.sequenceNumber;
  if (!point.reason.empty()) entry["reason"] = Utf8(point.reason);
  return entry;
}

const char* BackupResultName(BackupResult result) {
  switch (result) {
    case BackupResult::NotAsked:
      return "not asked";
    case BackupResult::Made:
      return "made";
    case BackupResult::Incomplete:
      return "incomplete";
    case BackupResult::Skipped:
      return "skipped";
    case BackupResult::Failed:
      return "failed";
  }
  return "unknown";
}

nlohmann::ordered_json BackupJson(const BackupRecord& backup) {
  nlohmann::ordered_json entry = {{"result", BackupResultName(backup.result)}};
  // Folder and reason are tested separately, so an entry can carry both, one or neither.
  if (!backup.folder.empty()) PutText(entry, "folder", backup.folder);
  if (!backup.reason.empty()) PutText(entry, "reason", backup.reason);
  return entry;
}

// The log the run kept of itself: its file, or why there is none; null for a run that keeps none.
nlohmann::ordered_json RunLogJson(const RunState& run) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  // A file name wins: a reason is written only when there is no file.
  if (!run.LogFile.empty())
    PutText(entry, "file", run.LogFile);
  else if (!run.LogWhy.empty())
    PutText(entry, "reason", run.LogWhy);
  else
    return nullptr;
  return entry;
}

// Why the run's work was cut short and what it left undone; null when it was not.
nlohmann::ordered_json StoppedJson(const RunState& run) {
  if (run.StoppedFor == StopReason::None) return nullptr;
  nlohmann::ordered_json entry = {{"reason", Utf8(StopReasonName(run.StoppedFor))}};
  // The minutes appear only when time ran out; for other reasons the budget did not end the run.
  if (run.StoppedFor == StopReason::Timeout) entry["afterMinutes"] = run.Stop.BudgetMinutes();
  entry["notDone"] = Utf8(run.LeftUndone);
  return entry;
}

// The account whose profile a target lies in, or nothing.
const std::wstring* ProfileOf(const RunState& run, const std::wstring& target) {
  const std::pair<const std::wstring, std::wstring>* best = nullptr;
  // Places may lie inside one another, and the longest path wins: a target below both D:\P (4
  // characters) and D:\P\Q (6) goes to the second, in whichever order they come.
  for (const auto& place : run.ProfilePlaces)
    if (IsAtOrBelow(target, place.first) && (!best || place.first.size() > best->first.size())) best = &place;
  // Points into the run's own list, so it holds only while that list is unchanged.
  return best ? &best->second : nullptr;
}

}  // namespace

std::string RunReportJson(const RunState& run, const ReportFacts& facts) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const auto& action : run.Actions) {
    nlohmann::ordered_json entry = {{"kind", Utf8(KindName(action.kind))}, {"operation", Utf8(action.operation)}};
    PutText(entry, "target", action.target);
    entry["result"] = ResultName(action.result);
    // Without a matching profile the key is left out, not written as null.
    if (const std::wstring* profile = ProfileOf(run, action.target)) PutText(entry, "profile", *profile);
    // Tests whether a code is present, not its value, so a stored 0 would be written too. The text
    // is added only for codes that OwnErrorText knows.
    if (action.error) {
      entry["error"] = *action.error;
      if (const wchar_t* own = OwnErrorText(*action.error)) entry["errorText"] = Utf8(own);
    }
    if (!action.log.empty()) entry["log"] = Utf8(action.log);
    actions.push_back(std::move(entry));
  }
  // Keys are printed in this order. Parts that do not apply, such as a stop, stay as null, so the
  // top-level keys are the same in every report.
  const nlohmann::ordered_json report = {
      {"program", "Kestrovan Driver File Cleaner"},
      {"version", Utf8(facts.programVersion)},
      {"computer", Utf8(facts.computerName)},
      {"machine", Utf8(run.Machine)},
      {"started", IsoUtcTime(run.StartedAt)},
      {"ended", IsoUtcTime(run.EndedAt)},
      {"preview", run.Preview},
      {"exitCode", facts.exitCode},
      {"restartRequired", run.RestartRequired},
      {"stopped", StoppedJson(run)},
      {"restartPendingBeforeRun", StringArray(run.RestartPendingBefore)},
      {"restorePoint", RestorePointJson(run.RestorePoint)},
      {"backup", BackupJson(run.Backup)},
      {"runLog", RunLogJson(run)},
      {"actions", std::move(actions)},
      {"leftBehind", Items(run.LeftBehind)},
      {"leftForRestart", Items(run.LeftForRestart)},
      {"stillInstalled", Items(run.StillInstalled)},
  };
  return report.dump(2) + "\n";
}

}  // namespace kdc
