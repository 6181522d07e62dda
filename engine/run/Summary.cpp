/*
 * Tallies the run's recorded actions by result and kind, then words each tally as a sentence for
 * the closing summary. SummaryLines sends each action through Count into the tally of its result,
 * and Listed turns a tally into a phrase such as "4 products, 1 device". A preview and a real run
 * read different tallies, so a result the chosen branch does not read appears in no line.
 */
#include "engine/run/Summary.h"

#include <array>

namespace kdc {
namespace {

// How many removals of each kind had one result, in the order the summary names them.
struct Tally {
  int products = 0, devices = 0, packages = 0, files = 0, folders = 0, keys = 0;
  bool Empty() const { return products + devices + packages + files + folders + keys == 0; }
};

// Services and processes have cases without a counter: a run that only stopped some leaves its
// tally empty and reads as "nothing".
void Count(Tally& tally, ActionKind kind) {
  switch (kind) {
    case ActionKind::Product:
      ++tally.products;
      break;
    case ActionKind::Device:
      ++tally.devices;
      break;
    case ActionKind::DriverPackage:
      ++tally.packages;
      break;
    case ActionKind::File:
      ++tally.files;
      break;
    case ActionKind::Folder:
      ++tally.folders;
      break;
    case ActionKind::RegistryKey:
      ++tally.keys;
      break;
    case ActionKind::Service:
    case ActionKind::Process:
      break;
  }
}

std::wstring Counted(int count, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// "4 products, 1 device, 87 files and folders", or "nothing".
std::wstring Listed(const Tally& tally) {
  std::wstring text;
  // Skips zero counts, and puts the comma before an item only when text already holds one, so no
  // separator is left dangling.
  auto add = [&text](int count, const wchar_t* one, const wchar_t* many) {
    if (count == 0) return;
    text += (text.empty() ? L"" : L", ") + Counted(count, one, many);
  };
  add(tally.products, L"product", L"products");
  add(tally.devices, L"device", L"devices");
  add(tally.packages, L"driver package", L"driver packages");
  // With 80 files and 7 folders this gives "87 files and folders"; with 80 files and no folder,
  // "80 files". Both counts are at least 1 here, so the sum is at least 2 and the empty singular
  // is never chosen.
  if (tally.files != 0 && tally.folders != 0) {
    add(tally.files + tally.folders, L"", L"files and folders");
  } else {
    add(tally.files, L"file", L"files");
    add(tally.folders, L"folder", L"folders");
  }
  add(tally.keys, L"registry key", L"registry keys");
  return text.empty() ? L"nothing" : text;
}

}  // namespace

std::vector<std::wstring> SummaryLines(const RunState& run) {
  std::array<Tally, 4> byResult;  // indexed by ActionResult
  // The result's numeric value is the index, so a recorded result must stay below the array's size
  // of 4.
  for (const auto& action : run.Actions) Count(byResult[static_cast<std::size_t>(action.result)], action.kind);
  const Tally& done = byResult[static_cast<std::size_t>(ActionResult::Done)];
  const Tally& later = byResult[static_cast<std::size_t>(ActionResult::ScheduledAtRestart)];
  const Tally& failed = byResult[static_cast<std::size_t>(ActionResult::Failed)];
  const Tally& wouldDo = byResult[static_cast<std::size_t>(ActionResult::WouldDo)];

  std::vector<std::wstring> lines;
  if (run.Preview) {
    lines.push_back(L"Would remove: " + Listed(wouldDo) + L".");
    if (!failed.Empty()) lines.push_back(L"Would fail to remove: " + Listed(failed) + L" (see above).");
    return lines;
  }
  lines.push_back(L"Removed: " + Listed(done) + L".");
  if (!later.Empty()) lines.push_back(L"Left for the restart: " + Listed(later) + L".");
  if (!failed.Empty()) lines.push_back(L"Could not remove: " + Listed(failed) + L" (see above).");
  // Tested apart from the scheduled tally, since the run can need a restart with nothing listed as
  // left for it.
  if (run.RestartRequired) lines.push_back(L"Windows must restart to finish.");
  return lines;
}

}  // namespace kdc
