#include "engine/stages/RestorePoint.h"

#include <algorithm>

#include "engine/backup/RepairMarks.h"
#include "engine/run/Progress.h"

namespace kdc {
namespace {

constexpr const wchar_t* kDescription = L"Kestrovan Driver File Cleaner: removing the scanner drivers";

// The creation frequency at 0 for as long as this lives; the value the machine had, or its
// absence, is put back however the call ends, and marked for the next start until then, should the
// process die. Left alone when it cannot be read, since it could then not be put back.
class FrequencyOverride {
 public:
  explicit FrequencyOverride(CleanupContext& ctx) : ctx_(ctx), restore_(ctx.os.systemRestore) {
    if (restore_.QueryCreationFrequency(previous_) != kErrorSuccess) return;
    MarkFrequencyChanged(ctx_, previous_);
    changed_ = restore_.SetCreationFrequency(0) == kErrorSuccess;
    if (!changed_) ClearFrequencyMark(ctx_);
  }
  ~FrequencyOverride() { PutBack(); }
  FrequencyOverride(const FrequencyOverride&) = delete;
  FrequencyOverride& operator=(const FrequencyOverride&) = delete;

  Win32Error PutBack() {
    if (!changed_) return kErrorSuccess;
    changed_ = false;
    const Win32Error error = restore_.SetCreationFrequency(previous_);
    if (!error) ClearFrequencyMark(ctx_);  // else the next start puts it back
    return error;
  }

 private:
  CleanupContext& ctx_;
  ISystemRestore& restore_;
  std::optional<std::uint32_t> previous_;
  bool changed_ = false;
};

std::wstring WhyNoPoint(Win32Error status) {
  switch (status) {
    case kErrorSuccess:  // FALSE without a status: Windows has no System Restore to offer
    case kErrorProcNotFound:
      return L"not available";
    case kErrorServiceDisabled:
      return L"System Protection is off";
    case kErrorDiskFull:
      return L"System Restore is short of disk space";
    case kErrorBadEnvironment:
      return L"Windows runs in safe mode";
    case kErrorTimeout:
      return L"another restore point is being made";
    default:
      return L"System Restore failed (" + ErrorNumber(status) + L")";
  }
}

bool Contains(const std::vector<std::int64_t>& numbers, std::int64_t number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

void NoPoint(CleanupContext& ctx, RestorePointResult result, std::wstring why) {
  ctx.status.PostStatusLine(L"No restore point: " + why + L".");
  ctx.run.RestorePoint.result = result;
  ctx.run.RestorePoint.reason = std::move(why);
}

// What the point protects: stopped services and an ended process are not kept in it.
bool ChangedSince(const RunState& run, std::size_t first) {
  return std::any_of(
      run.Actions.begin() + static_cast<std::ptrdiff_t>(std::min(first, run.Actions.size())), run.Actions.end(),
      [](const ActionRecord& action) {
        return action.kind != ActionKind::Service && action.kind != ActionKind::Process &&
               (action.result == ActionResult::Done || action.result == ActionResult::ScheduledAtRestart);
      });
}

}  // namespace

void MakeRestorePoint(CleanupContext& ctx) {
  RestorePointRecord& record = ctx.run.RestorePoint;
  if (ctx.run.SkipRestorePoint) return NoPoint(ctx, RestorePointResult::Skipped, L"/norestorepoint was given");
  if (ctx.run.Preview) {
    ctx.status.PostStatusLine(L"Would create a restore point.");
    record.result = RestorePointResult::WouldCreate;
    return;
  }
  if (ctx.progress) ctx.progress->Say(L"Creating a restore point...", true);
  ISystemRestore& restore = ctx.os.systemRestore;
  std::vector<std::int64_t> before;
  const Win32Error listedBefore = restore.ListRestorePoints(before);

  RestorePointStatus status;
  bool begun;
  Win32Error putBack;
  {
    FrequencyOverride frequency(ctx);
    begun = restore.BeginSystemChange(kDescription, status) && status.status == kErrorSuccess;
    putBack = frequency.PutBack();
  }
  if (putBack != kErrorSuccess)
    ctx.status.PostStatusLine(L"Could not put back SystemRestorePointCreationFrequency (error " +
                              ErrorCodeText(putBack) + L"); the next start of the cleaner tries again.");
  if (!begun) return NoPoint(ctx, RestorePointResult::Failed, WhyNoPoint(status.status));

  // Whatever the list says, Windows began it: it is ended as a point of this run, and cancelled
  // only when confirmed.
  record.open = true;
  record.sequenceNumber = status.sequenceNumber;
  std::vector<std::int64_t> after;
  const Win32Error listedAfter = listedBefore == kErrorSuccess ? restore.ListRestorePoints(after) : listedBefore;
  if (listedAfter != kErrorSuccess) {
    // Windows may well have made it: it is ended as a point of this run, never cancelled.
    return NoPoint(ctx, RestorePointResult::Failed,
                   L"it could not be confirmed (" + ErrorNumber(listedAfter) + L")");
  }
  if (Contains(before, status.sequenceNumber) || !Contains(after, status.sequenceNumber))
    return NoPoint(ctx, RestorePointResult::Failed, L"Windows made no new point");

  record = {RestorePointResult::Created, L"", status.sequenceNumber, true, true, ctx.run.Actions.size()};
  ctx.status.PostStatusLine(L"Created restore point " + std::to_wstring(status.sequenceNumber) + L".");
}

void EndRestorePoint(CleanupContext& ctx) {
  RestorePointRecord& record = ctx.run.RestorePoint;
  if (!record.open) return;
  record.open = false;
  const bool cancel = record.confirmed && !ChangedSince(ctx.run, record.actionsBefore);
  ctx.os.systemRestore.EndSystemChange(record.sequenceNumber, cancel);
  if (!cancel) return;
  record.result = RestorePointResult::Cancelled;
  record.reason = L"the run changed nothing";
  ctx.status.QueueStatusLine(L"Restore point " + std::to_wstring(record.sequenceNumber) +
                             L" removed: the run changed nothing.");
}

}  // namespace kdc
