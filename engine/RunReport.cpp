#include "engine/RunReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/LeftoverCheck.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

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

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A text field, and right after it, when the text holds a lone surrogate (which no UTF-8 carries, so
// it reads as U+FFFD and two names could read alike), its exact UTF-16 code units: "<name>Utf16".
void PutText(nlohmann::ordered_json& entry, const char* name, const std::wstring& text) {
  entry[name] = Utf8(text);
  if (!IsValidUtf16(text)) entry[std::string(name) + "Utf16"] = Utf16Hex(text);
}

nlohmann::ordered_json Items(const std::vector<FoundItem>& items) {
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
  if (!backup.folder.empty()) PutText(entry, "folder", backup.folder);
  if (!backup.reason.empty()) PutText(entry, "reason", backup.reason);
  return entry;
}

// The log the run kept of itself: its file, or why there is none; null for a run that keeps none.
nlohmann::ordered_json RunLogJson(const RunState& run) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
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
  if (run.StoppedFor == StopReason::Timeout) entry["afterMinutes"] = run.Stop.BudgetMinutes();
  entry["notDone"] = Utf8(run.LeftUndone);
  return entry;
}

// The account whose profile a target lies in, or nothing.
const std::wstring* ProfileOf(const RunState& run, const std::wstring& target) {
  const std::pair<const std::wstring, std::wstring>* best = nullptr;
  for (const auto& place : run.ProfilePlaces)
    if (IsAtOrBelow(target, place.first) && (!best || place.first.size() > best->first.size())) best = &place;
  return best ? &best->second : nullptr;
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf16(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

std::string Utf16Hex(const std::wstring& text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 4);
  for (wchar_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(static_cast<std::uint32_t>(c) >> shift) & 15];
  return out;
}

std::string IsoUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string RunReportJson(const RunState& run, const ReportFacts& facts) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const auto& action : run.Actions) {
    nlohmann::ordered_json entry = {{"kind", Utf8(KindName(action.kind))}, {"operation", Utf8(action.operation)}};
    PutText(entry, "target", action.target);
    entry["result"] = ResultName(action.result);
    if (const std::wstring* profile = ProfileOf(run, action.target)) PutText(entry, "profile", *profile);
    if (action.error) {
      entry["error"] = *action.error;
      if (const wchar_t* own = OwnErrorText(*action.error)) entry["errorText"] = Utf8(own);
    }
    if (!action.log.empty()) entry["log"] = Utf8(action.log);
    actions.push_back(std::move(entry));
  }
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
