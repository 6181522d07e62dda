/*
 * Runs DetectMakersSoftware on simulated machines and checks its three outcomes, something found,
 * nothing there, and a place that could not be read, by their exit codes and status lines. The
 * fixture adds a signed-out user to the sample machine and counts hive loads, which shows that
 * detection answers without loading one. Detect and Run work on the same machine, so a test can
 * clean it first and then look again. The last test fills a Detection by hand to check the wording
 * alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MachineCompare.h"
#include "RunFixture.h"
#include "engine/pipeline/Detection.h"
#include "engine/run/Options.h"
#include "engine/stages/LeftoverCheck.h"
#include "platform/sim/SampleMachine.h"

namespace kdc::test {
namespace {

constexpr wchar_t kSignedOutHive[] = L"C:\\Users\\bob\\NTUSER.DAT";

// The sample installation and a user who is signed out, whose hive file holds a key of the maker's.
struct DetectionFixture {
  // The profile folder named here is the one kSignedOutHive lies in, which ties the hive file to
  // the account. The three entries have to agree on the SID and the folder.
  DetectionFixture() {
    auto& m = sample.machine;
    m.registry
        .AddKey(RegRoot::LocalMachine,
                L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1002")
        .SetString(L"ProfileImagePath", L"C:\\Users\\bob", RegValueType::ExpandString);
    m.processes.accountNames[L"S-1-5-21-1-2-3-1002"] = L"PC-7\\bob";
    m.files.AddFile(kSignedOutHive);
    sim::SimRegNode* node = &m.registry.AddHiveFile(kSignedOutHive);
    // node moves on to the key just added, so the names nest as SOFTWARE\Kestrovan\Pagevault
    // instead of becoming three siblings.
    for (const wchar_t* name : {L"SOFTWARE", L"Kestrovan", L"Pagevault"}) node = &m.registry.AddChild(*node, name);
    // The callback keeps this fixture's address, so a fixture must stay where it was built and not
    // be copied.
    m.registry.afterLoadHive = [this](const std::wstring&) { ++hivesLoaded; };
  }
  // As the program runs it: through the what-if layer, on a run state of its own.
  Detection Detect() {
    Platform real = sample.machine.platform();
    PreviewPlatform whatIf(real);
    Platform os = whatIf.platform();
    RunState run;
    run.Preview = true;
    StatusChannel channel;
    CleanupContext ctx{os, run, channel};
    return DetectMakersSoftware(ctx);
  }
  void Run(bool preview) {
    RunState run;
    run.BackupAsked = BackupChoice::Skip;
    StatusChannel channel;
    RunWhole(sample.machine, run, channel, preview);
  }

  sim::SampleMachine sample;
  int hivesLoaded = 0;
};

}  // namespace

TEST(MakerDetection, FindsTheMakersSoftwareWithoutLoadingAHiveOrChangingAnything) {
  DetectionFixture f;
  // Taken before Detect, with the hive file named, so that the comparison below covers the
  // signed-out user's hive as well.
  const MachineState before = ReadMachine(f.sample.machine, {kSignedOutHive});
  const Detection d = f.Detect();
  // A hive loaded and then unloaded again would leave no trace in loadedHives; the counter still
  // shows it.
  EXPECT_EQ(f.hivesLoaded, 0);
  EXPECT_TRUE(Differences(before, ReadMachine(f.sample.machine, {kSignedOutHive}), {}).empty());
  EXPECT_TRUE(f.sample.machine.registry.loadedHives.empty());

  EXPECT_EQ(DetectionExitCode(d), kExitCompleted);
  EXPECT_TRUE(d.unreadable.empty());
  for (ActionKind kind : {ActionKind::Product, ActionKind::Device, ActionKind::DriverPackage,
                          ActionKind::File, ActionKind::Folder, ActionKind::RegistryKey})
    EXPECT_TRUE(std::any_of(d.found.begin(), d.found.end(), [&](const FoundItem& i) { return i.kind == kind; }))
        << KindName(kind);
  // The machine's keys, and those of a hive Windows has loaded; a signed-out user's is not looked in.
  for (const wchar_t* root : {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrovan\\", L"HKEY_USERS\\"})
    EXPECT_TRUE(std::any_of(d.found.begin(), d.found.end(), [root](const FoundItem& i) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      return i.kind == ActionKind::RegistryKey && i.target.rfind(root, 0) == 0;
    })) << root;
  for (const auto& item : d.found) EXPECT_EQ(item.target.find(L"bob"), std::wstring::npos) << item.target;
  // Every file found is one the run would remove: none of Windows' own, none of another maker's.
  for (const auto& item : d.found) {
    if (item.kind != ActionKind::File) continue;
    EXPECT_TRUE(std::find(f.sample.makerFiles.begin(), f.sample.makerFiles.end(), item.target) !=
                f.sample.makerFiles.end())
        << item.target;
  }

  // The fixture's signed-out hive is real: the preview loads it.
  f.Run(true);
  // Without this, the zero counted above could also come from a hive that no code path ever
  // reaches. It has to come last, because the run raises the counter.
  EXPECT_GT(f.hivesLoaded, 0);
}

TEST(MakerDetection, AfterACleanupNothingIsThere) {
  DetectionFixture f;
  f.Run(false);
  // The cleanup may load hives itself; from here on the counter stands for Detect alone.
  f.hivesLoaded = 0;
  const Detection d = f.Detect();
  EXPECT_TRUE(d.found.empty()) << DetectionLine(d);
  EXPECT_EQ(DetectionExitCode(d), kExitNothingToClean);
  EXPECT_EQ(DetectionLine(d), L"Nothing of the maker's is there.");
  EXPECT_EQ(f.hivesLoaded, 0);
}

TEST(MakerDetection, WhereItCannotLookNothingIsCalledGone) {
  sim::SimMachine m;
  m.registry.AddKey(RegRoot::Users, L"S-1-5-21-1-2-3-1001\\Software");
  // The empty path is the root HKEY_USERS itself. The key added under it exists but cannot be
  // listed, and the 5 comes back in the text as "error 5".
  m.registry.Find(RegRoot::Users, L"")->enumError = 5;
  Platform os = m.platform();
  RunState run;
  StatusChannel channel;
  CleanupContext ctx{os, run, channel};
  const Detection d = DetectMakersSoftware(ctx);
  // Items found would decide the exit code, so the checks below mean something only when there are
  // none.
  ASSERT_TRUE(d.found.empty());
  EXPECT_EQ(DetectionExitCode(d), kExitCompletedWithErrors);
  EXPECT_EQ(DetectionLine(d),
            L"Nothing of the maker's was found, but not everywhere could be looked: Reading the subkeys of HKEY_USERS "
            L"failed (error 5).");
}

TEST(MakerDetection, TheLineIsOneLineAndNamesTheFirstItems) {
  Detection d;
  d.found.push_back({ActionKind::Device, L"\\\\?\\usb#vid_09c5&pid_1234#1"});
  // The carriage return and line feed in this key name must come out as visible <U+000D><U+000A>,
  // or the status would break into two lines.
  d.found.push_back({ActionKind::RegistryKey, L"HKEY_USERS\\S-1-5-21-1\\SOFTWARE\\Kestrovan\\a\r\nb"});
  EXPECT_EQ(DetectionLine(d),
            L"The maker's software is there: device \\\\?\\usb#vid_09c5&pid_1234#1; registry key "
            L"HKEY_USERS\\S-1-5-21-1\\SOFTWARE\\Kestrovan\\a<U+000D><U+000A>b.");
  // Now 2 + 12 = 14 items. The line names the first ten, the two above and f0 to f7, and counts f8
  // to f11 as "4 more".
  for (int i = 0; i < 12; ++i) d.found.push_back({ActionKind::File, L"C:\\f" + std::to_wstring(i)});
  const std::wstring line = DetectionLine(d);
  EXPECT_NE(line.find(L"; file C:\\f7; and 4 more."), std::wstring::npos) << line;
  EXPECT_EQ(line.find(L"C:\\f8"), std::wstring::npos);
  d.unreadable.push_back(L"x");  // what was found decides
  EXPECT_EQ(DetectionExitCode(d), kExitCompleted);
}

}  // namespace kdc::test
