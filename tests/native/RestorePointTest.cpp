#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/backup/RepairMarks.h"
#include "engine/stages/RestorePoint.h"

namespace kdc::test {
namespace {

using Machine = sim::SimSystemRestore;

struct RestoreFixture : RunFixture {
  Machine& restore = machine.systemRestore;
  std::vector<std::wstring> Make() {
    CleanupContext c = ctx();
    MakeRestorePoint(c);
    dialog.Pump(channel);
    return Lines();
  }
  std::vector<std::int64_t> Points() {
    std::vector<std::int64_t> numbers;
    restore.ListRestorePoints(numbers);
    return numbers;
  }
};

}  // namespace

// Whatever System Restore answers, the line says what is true and the creation frequency ends as
// the machine had it, absent or not.
TEST(RestorePoint, CreatedOnlyWhenConfirmedAndTheFrequencyIsPutBack) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setUp;
    const wchar_t* line;
    RestorePointResult result;
  } cases[] = {
      {"a machine without points", [](Machine&) {}, L"Created restore point 1.", RestorePointResult::Created},
      // Within a day of the last point Windows would silently make none: the frequency at 0 lets it.
      {"a point an hour ago", [](Machine& m) { m.AddPointMadeMinutesAgo(60); }, L"Created restore point 2.",
       RestorePointResult::Created},
      {"a frequency of its own", [](Machine& m) { m.AddPointMadeMinutesAgo(60), m.frequency = 1440; },
       L"Created restore point 2.", RestorePointResult::Created},
      // The frequency cannot be set: Windows answers success for the old point, which is no new one.
      {"a frequency that cannot be set",
       [](Machine& m) { m.AddPointMadeMinutesAgo(60), m.setFrequencyError = kErrorAccessDenied; },
       L"No restore point: Windows made no new point.", RestorePointResult::Failed},
      {"System Protection off", [](Machine& m) { m.protectionOn = false, m.frequency = 30; },
       L"No restore point: System Protection is off.", RestorePointResult::Failed},
      {"no System Restore", [](Machine& m) { m.available = false; }, L"No restore point: not available.",
       RestorePointResult::Failed},
      {"low disk space", [](Machine& m) { m.beginStatus = kErrorDiskFull; },
       L"No restore point: System Restore is short of disk space.", RestorePointResult::Failed},
      {"another status", [](Machine& m) { m.beginStatus = kErrorInternalError; },
       L"No restore point: System Restore failed (error 1359).", RestorePointResult::Failed},
      {"points that cannot be listed", [](Machine& m) { m.listError = kErrorAccessDenied; },
       L"No restore point: it could not be confirmed (error 5).", RestorePointResult::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFixture f;
    c.setUp(f.restore);
    const auto frequencyBefore = f.restore.frequency;
    EXPECT_EQ(f.Make(), std::vector<std::wstring>{c.line});
    EXPECT_EQ(f.run.RestorePoint.result, c.result);
    EXPECT_EQ(f.restore.frequency, frequencyBefore);
    EXPECT_EQ(f.restore.beginCalls, 1);
    if (f.restore.setFrequencyError == kErrorSuccess) {
      EXPECT_EQ(f.restore.frequencyAtBegin, std::optional<std::uint32_t>(0));
    }
  }
}

TEST(RestorePoint, NoRestorePointAsksNothingAndPreviewMakesNone) {
  RestoreFixture skipped;
  skipped.run.SkipRestorePoint = true;
  EXPECT_EQ(skipped.Make(), std::vector<std::wstring>{L"No restore point: /norestorepoint was given."});
  EXPECT_EQ(skipped.run.RestorePoint.result, RestorePointResult::Skipped);
  EXPECT_EQ(skipped.restore.beginCalls, 0);

  RestoreFixture preview;
  preview.run.Preview = true;
  EXPECT_EQ(preview.Make(), std::vector<std::wstring>{L"Would create a restore point."});
  EXPECT_EQ(preview.restore.beginCalls, 0);
  EXPECT_TRUE(preview.Points().empty());
}

// The point is ended when the run changed something it holds; a run that changed nothing (services
// stopped and started do not count) cancels it, and an older point it did not make is never touched.
TEST(RestorePoint, EndedAfterChangesCancelledWithout) {
  RestoreFixture changed;
  changed.Make();
  changed.run.Record(ActionKind::File, L"delete", L"C:\\x", ActionResult::Done);
  CleanupContext c = changed.ctx();
  EndRestorePoint(c);
  ASSERT_EQ(changed.restore.points.size(), 1u);
  EXPECT_FALSE(changed.restore.points[0].open);
  EXPECT_EQ(changed.run.RestorePoint.result, RestorePointResult::Created);

  RestoreFixture unchanged;
  unchanged.restore.AddPointMadeMinutesAgo(2000);
  unchanged.Make();
  unchanged.run.Record(ActionKind::Service, L"stop", L"stisvc", ActionResult::Done);
  unchanged.run.Record(ActionKind::File, L"delete", L"C:\\x", ActionResult::Failed);
  CleanupContext u = unchanged.ctx();
  EndRestorePoint(u);
  unchanged.channel.TakePendingLines();
  EXPECT_EQ(unchanged.Points(), std::vector<std::int64_t>{1});
  EXPECT_EQ(unchanged.Lines().back(), L"Restore point 2 removed: the run changed nothing.");
  EXPECT_EQ(unchanged.run.RestorePoint.result, RestorePointResult::Cancelled);

  // Begun but not confirmed, because the points cannot be listed or Windows lists it only once it
  // is ended: it may exist, so it is ended, never cancelled.
  for (bool listFails : {true, false}) {
    RestoreFixture unconfirmed;
    if (listFails)
      unconfirmed.restore.listError = kErrorAccessDenied;
    else
      unconfirmed.restore.listsOpenPoints = false;
    unconfirmed.Make();
    CleanupContext n = unconfirmed.ctx();
    EndRestorePoint(n);
    ASSERT_EQ(unconfirmed.restore.points.size(), 1u);
    EXPECT_FALSE(unconfirmed.restore.points[0].open) << listFails;
  }
}

// While the frequency is 0 the value it had (or its absence) is marked for the next start; the mark
// goes once it is put back, and stays when it could not be.
TEST(RestorePoint, TheFrequencyIsMarkedUntilItIsPutBack) {
  struct Case {
    std::optional<std::uint32_t> frequency;
    bool putBackFails;
    const wchar_t* mark;
  } cases[] = {{1440, false, L"1440"}, {std::nullopt, false, L"absent"}, {30, true, L"30"}};
  for (const auto& c : cases) {
    RestoreFixture f;
    f.restore.frequency = c.frequency;
    std::wstring markDuringBegin;
    f.restore.duringBegin = [&] {
      if (const auto* key = f.machine.registry.Find(RegRoot::LocalMachine, kCleanerKey))
        if (auto it = key->values.find(ToUpperAscii(kFrequencyMark)); it != key->values.end())
          markDuringBegin = it->second.data;
      if (c.putBackFails) f.restore.setFrequencyError = kErrorAccessDenied;
    };
    const auto lines = f.Make();
    EXPECT_EQ(markDuringBegin, c.mark);
    EXPECT_EQ(f.machine.registry.Exists(RegRoot::LocalMachine, kCleanerKey), c.putBackFails);
    if (c.putBackFails) {
      EXPECT_EQ(lines.front(),
                L"Could not put back SystemRestorePointCreationFrequency (error 5); the next start of the cleaner "
                L"tries again.");
    }
  }
}

}  // namespace kdc::test
