#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ProfileFixtures.h"
#include "RunFixture.h"
#include "engine/backup/RepairMarks.h"
#include "engine/restore/Repair.h"
#include "engine/restore/Restore.h"
#include "engine/run/Options.h"
#include "engine/stages/ServiceControl.h"
#include "engine/targets/UserProfiles.h"
#include "platform/preview/PreviewPlatform.h"

namespace kdc::test {
namespace {

constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kAliceHive[] = L"KestrovanCleaner_S-1-5-21-1-2-3-1002";
constexpr wchar_t kBackup[] = L"C:\\ProgramData\\QVRFileCleaner\\Backups\\20261216-001717";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Ends the run where it stands, as a killed process ends: its thread stops for good inside the
// hook that calls Now, so nothing after that line runs, no destructor either; Windows then closes
// the process's handles.
class Kill {
 public:
  void Now() {
    killed_.set_value();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // False when the run ended without meeting the hook.
  bool RunUntilKilled(RunFixture& f) {
    auto killed = killed_.get_future();
    std::thread([&f] { f.RunToEnd(); }).detach();
    if (killed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
    f.machine.registry.openNodes.clear();
    return true;
  }

 private:
  std::promise<void> killed_;
};

// A PC with the image service, a restore-point frequency of its own, and a user who is signed out.
struct RepairFixture : RunFixture {
  RepairFixture() {
    machine.services.Add(L"stisvc", L"Windows Image Acquisition (WIA)", kServiceRunning);
    machine.systemRestore.frequency = 1440;
    AddProfileEntry(machine, kAlice, L"C:\\Users\\alice", L"KIM-PC\\alice");
    for (const std::wstring& file :
         {std::wstring(L"C:\\Users\\alice\\NTUSER.DAT"), L"C:\\Users\\alice" + std::wstring(kClassesHiveBelow)}) {
      machine.files.AddFile(file);
      machine.registry.AddChild(machine.registry.AddHiveFile(file), L"Software");
    }
  }
  sim::SimService& ImageService() { return *machine.services.Find(L"stisvc"); }
  sim::SimRegNode* Marks() { return machine.registry.Find(RegRoot::LocalMachine, kCleanerKey); }
  bool Marked(const std::wstring& name) { return Marks() && Marks()->values.count(ToUpperAscii(name)); }
};

// The next start of the cleaner on the same PC: a run, a preview or a restore, with state of its own.
struct NextStart {
  explicit NextStart(sim::SimMachine& machine, bool preview = false)
      : real(machine.platform()), whatIf(real), os(preview ? whatIf.platform() : real) {
    run.BackupAsked = BackupChoice::NotAsked;
    run.Preview = preview;
    channel.InitStatusChannel();
  }
  std::vector<std::wstring> Run() {
    CleanupContext c{os, run, channel};
    OnProceed(c, &dialog, dialog, [](std::function<void()> body) { return body(), true; });
    dialog.Pump(channel);
    return StatusLines(channel.StatusText());
  }
  std::vector<std::wstring> Restore() {
    return Lines([](CleanupContext& c) { RunRestore(c, kBackup); });
  }
  std::vector<std::wstring> RepairAlone() {
    return Lines([](CleanupContext& c) { RepairInterruptedRun(c, false); });
  }
  // What runs on the calling thread, as /restore runs, and the lines it gave.
  std::vector<std::wstring> Lines(const std::function<void(CleanupContext&)>& body) {
    channel.SetWindow(&dialog);
    CleanupContext c{os, run, channel};
    body(c);
    dialog.Pump(channel);
    return StatusLines(channel.StatusText());
  }
  Platform real;
  PreviewPlatform whatIf;
  Platform os;
  RunState run;
  StatusChannel channel;
  FakeDialog dialog;
};

std::vector<std::wstring> FirstLines(const std::vector<std::wstring>& lines, std::size_t count) {
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

}  // namespace

// A run killed with a user's hive loaded, during the restore point, or with the image service
// stopped leaves its marks; the next run and the next restore each put the PC back first, one line
// each, and leave no mark.
TEST(InterruptedRun, TheNextRunAndTheNextRestoreRepairWhatAKilledRunLeft) {
  const std::wstring unload =
      L"An earlier run left HKEY_USERS\\" + std::wstring(kAliceHive) + L" loaded; unloading it...";
  const std::wstring start = L"An earlier run left the WIA service stopped; starting it again...";
  struct Case {
    const char* where;
    std::optional<std::uint32_t> frequency;
    std::function<void(RepairFixture&, Kill&)> arm;
    std::vector<std::wstring> marks, lines;
  } cases[] = {
      {"a user's hive loaded, the service stopped",
       1440,
       [](RepairFixture& f, Kill& kill) {
         f.machine.registry.afterLoadHive = [&f, &kill](const std::wstring&) {
           if (f.ImageService().status.currentState == kServiceStopped) kill.Now();
         };
       },
       {kAliceHive, kImageServiceMark},
       {unload, start}},
      {"during the restore point",
       1440,
       [](RepairFixture& f, Kill& kill) { f.machine.systemRestore.duringBegin = [&kill] { kill.Now(); }; },
       {kFrequencyMark},
       {L"An earlier run left SystemRestorePointCreationFrequency at 0; setting it to 1440 again..."}},
      {"during the restore point, no frequency of its own",
       std::nullopt,
       [](RepairFixture& f, Kill& kill) { f.machine.systemRestore.duringBegin = [&kill] { kill.Now(); }; },
       {kFrequencyMark},
       {L"An earlier run left SystemRestorePointCreationFrequency at 0; removing it again..."}},
      {"the service stopped",
       1440,
       [](RepairFixture& f, Kill& kill) {
         f.ImageService().onStop = [&kill](sim::SimService& service, std::uint32_t) -> Win32Error {
           service.status.currentState = kServiceStopped;
           kill.Now();
           return kErrorSuccess;
         };
       },
       {kImageServiceMark},
       {start}},
  };
  for (const auto& c : cases) {
    for (bool restore : {false, true}) {
      SCOPED_TRACE(std::string(c.where) + (restore ? ", then a restore" : ", then a run"));
      auto f = std::make_unique<RepairFixture>();
      f->machine.systemRestore.frequency = c.frequency;
      auto kill = std::make_unique<Kill>();
      c.arm(*f, *kill);
      ASSERT_TRUE(kill->RunUntilKilled(*f));
      for (const auto& mark : c.marks) EXPECT_TRUE(f->Marked(mark)) << Narrow(mark);
      f->machine.registry.afterLoadHive = nullptr;
      f->machine.systemRestore.duringBegin = nullptr;
      f->ImageService().onStop = nullptr;

      NextStart next(f->machine);
      const auto lines = restore ? next.Restore() : next.Run();
      EXPECT_EQ(FirstLines(lines, c.lines.size()), c.lines);
      EXPECT_TRUE(f->machine.registry.loadedHives.empty());
      EXPECT_EQ(f->machine.systemRestore.frequency, c.frequency);
      EXPECT_EQ(f->ImageService().status.currentState, kServiceRunning);
      EXPECT_EQ(f->Marks(), nullptr);
      // The killed run's thread stays where it stopped, with what it used.
      f.release();
      kill.release();
    }
  }
}

// A preview says what it would repair and changes nothing: the hive stays loaded, the frequency at
// 0, the service stopped, and every mark stays for the real run.
TEST(InterruptedRun, APreviewSaysWhatItWouldRepairAndChangesNothing) {
  auto f = std::make_unique<RepairFixture>();
  auto kill = std::make_unique<Kill>();
  f->machine.registry.afterLoadHive = [&f = *f, &kill = *kill](const std::wstring&) {
    if (f.ImageService().status.currentState == kServiceStopped) kill.Now();
  };
  ASSERT_TRUE(kill->RunUntilKilled(*f));
  f->machine.registry.afterLoadHive = nullptr;
  {
    CleanupContext c = f->ctx();
    MarkFrequencyChanged(c, 1440);
    f->machine.systemRestore.frequency = 0;
  }

  NextStart next(f->machine, /*preview=*/true);
  const auto lines = next.Run();
  EXPECT_EQ(FirstLines(lines, 4),
            (std::vector<std::wstring>{
                L"Preview: nothing will be changed.",
                L"Would unload HKEY_USERS\\" + std::wstring(kAliceHive) +
                    L": an earlier run loaded this user's registry and did not finish.",
                L"Would put back SystemRestorePointCreationFrequency (setting it to 1440 again): an earlier run "
                L"changed it and did not finish.",
                L"Would start the WIA service again: an earlier run left it stopped."}));
  EXPECT_EQ(f->machine.registry.loadedHives, std::vector<std::wstring>{kAliceHive});
  EXPECT_EQ(f->machine.systemRestore.frequency, std::optional<std::uint32_t>(0));
  EXPECT_EQ(f->ImageService().status.currentState, kServiceStopped);
  EXPECT_EQ(f->ImageService().startRequests, 0);
  for (const wchar_t* mark : {kAliceHive, kImageServiceMark, kFrequencyMark}) EXPECT_TRUE(f->Marked(mark));
  f.release();
  kill.release();
}

// A service that will not start keeps its mark for the next start, says what to do and counts an
// error; one disabled since is an administrator's choice and is left so.
TEST(InterruptedRun, AServiceThatWillNotStartKeepsItsMark) {
  struct Case {
    Win32Error startError;
    std::vector<std::wstring> lines;
    bool markKept;
    int errors;
  } cases[] = {
      {kErrorSuccess, {L"An earlier run left the WIA service stopped; starting it again..."}, false, 0},
      {kErrorAccessDenied,
       {L"An earlier run left the WIA service stopped; starting it again...", ImageServiceDidNotStartLine(5)},
       true,
       1},
      {kErrorServiceDisabled,
       {L"An earlier run left the WIA service stopped; starting it again...",
        L"The WIA service is disabled; it is left so."},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startError);
    RepairFixture f;
    {
      CleanupContext ctx = f.ctx();
      ASSERT_TRUE(MarkImageServiceStopped(ctx));
    }
    f.ImageService().status.currentState = kServiceStopped;
    f.ImageService().onStart = [&c](sim::SimService& service, std::uint32_t) {
      if (!c.startError) service.status.currentState = kServiceRunning;
      return c.startError;
    };
    NextStart next(f.machine);
    EXPECT_EQ(next.RepairAlone(), c.lines);
    EXPECT_EQ(f.Marked(kImageServiceMark), c.markKept);
    EXPECT_EQ(next.run.ErrorCount, c.errors);
  }
  EXPECT_NE(ImageServiceDidNotStartLine(5).find(L"in Services, or restart Windows"), std::wstring::npos);
}

// Only a hive of the cleaner's own form is ever unloaded, and a mark naming anything else is
// ignored with a line and dropped; values that are no marks of the cleaner stay.
TEST(InterruptedRun, AMarkNamingAnythingElseIsIgnored) {
  RepairFixture f;
  f.machine.services.Add(L"Spooler", L"Print Spooler", kServiceStopped);
  f.machine.systemRestore.frequency = 0;
  const std::vector<std::wstring> hives = {L"KestrovanCleaner_S-1-5-18", L"KestrovanCleaner_S-1-5-21-1-2-3-1002_x"};
  for (const auto& hive : hives) {
    const std::wstring file = L"C:\\Windows\\System32\\config\\" + hive;
    f.machine.registry.AddHiveFile(file);
    ASSERT_EQ(f.machine.registry.LoadHive(hive, file), kErrorSuccess);
  }
  sim::SimRegNode& marks = f.machine.registry.AddKey(RegRoot::LocalMachine, kCleanerKey);
  for (const auto& hive : hives) marks.SetString(hive, L"loaded");
  marks.SetString(L"KestrovanCleaner_..\\S-1-5-18", L"loaded");
  marks.SetString(kImageServiceMark, L"Spooler");
  marks.SetString(kFrequencyMark, L"-1");
  marks.SetString(L"InstallDir", L"C:\\Tools");

  NextStart next(f.machine);
  EXPECT_EQ(
      next.RepairAlone(),
      (std::vector<std::wstring>{L"Ignored the repair mark \"KestrovanCleaner_..\\S-1-5-18\" in "
                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner: it names no hive this program loads.",
                                 L"Ignored the repair mark \"KestrovanCleaner_S-1-5-18\" in "
                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner: it names no hive this program loads.",
                                 L"Ignored the repair mark \"KestrovanCleaner_S-1-5-21-1-2-3-1002_x\" in "
                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner: it names no hive this program loads.",
                                 L"Ignored the repair mark \"RestorePointFrequencyChanged\" in "
                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner: it holds no frequency.",
                                 L"Ignored the repair mark \"ImageServiceStopped\" in "
                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner: it names another service."}));
  EXPECT_EQ(f.machine.registry.loadedHives, hives);
  EXPECT_EQ(f.machine.services.Find(L"Spooler")->startRequests, 0);
  EXPECT_EQ(f.machine.systemRestore.frequency, std::optional<std::uint32_t>(0));
  ASSERT_NE(f.Marks(), nullptr);
  EXPECT_EQ(f.Marks()->values.size(), 1u);
  EXPECT_TRUE(f.Marked(L"InstallDir"));
}

// The cleaner's key used as a registry link, or one others may change, holds no mark to believe,
// and the run writes none through it: a mark must never land where a link points.
TEST(InterruptedRun, AKeyThatIsALinkOrOpenToUsersHoldsNoMarks) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "open to users");
    RepairFixture f;
    f.machine.systemRestore.frequency = 0;
    sim::SimRegNode& run = f.machine.registry.AddKey(RegRoot::LocalMachine, kRunKey);
    sim::SimRegNode& key = link ? f.machine.registry.MakeLink(RegRoot::LocalMachine, kCleanerKey, run)
                                : f.machine.registry.AddKey(RegRoot::LocalMachine, kCleanerKey);
    if (!link)
      key.security = EntrySecurity{L"S-1-5-32-544", true, {{L"S-1-5-32-544", 0xF003F}, {L"S-1-5-32-545", 0x20006}}};
    (link ? run : key).SetString(kFrequencyMark, L"5");
    bool markedWhileStopping = true;
    f.ImageService().onStop = [&](sim::SimService& service, std::uint32_t) {
      markedWhileStopping =
          run.values.count(ToUpperAscii(kImageServiceMark)) || key.values.count(ToUpperAscii(kImageServiceMark));
      service.status.currentState = kServiceStopped;
      return kErrorSuccess;
    };
    f.RunToEnd();
    EXPECT_EQ(f.Lines().front(),
              link ? L"The repair marks are not used: HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner is a registry "
                     L"link."
                   : L"The repair marks are not used: users other than administrators can change "
                     L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner.");
    EXPECT_FALSE(markedWhileStopping);
    EXPECT_EQ(f.machine.systemRestore.frequency, std::optional<std::uint32_t>(0));
    EXPECT_TRUE(f.machine.registry.Exists(RegRoot::LocalMachine, kRunKey));
    EXPECT_TRUE((link ? run : key).values.count(ToUpperAscii(kFrequencyMark)));
  }
}

TEST(InterruptedRun, OnlyTheCleanersOwnHiveNamesAreItsOwn) {
  for (const wchar_t* name : {L"KestrovanCleaner_S-1-5-21-1-2-3-1002", L"KestrovanCleaner_S-1-12-1-4-5-6-7_Classes",
                              L"kestrovancleaner_s-1-5-21-1-2-3-1002_CLASSES"})
    EXPECT_TRUE(IsOwnHiveName(name)) << Narrow(name);
  for (const wchar_t* name :
       {L"S-1-5-21-1-2-3-1002", L"KestrovanCleaner_", L"KestrovanCleaner_S-1-5-18", L"KestrovanCleaner_S-1-5-21-",
        L"KestrovanCleaner_S-1-5-21-1--2", L"KestrovanCleaner_S-1-5-21-1-2-3-1002_Classes_Classes",
        L"KestrovanCleaner_S-1-5-21-1-2-3-1002.bak", L"KestrovanCleaner_S-1-5-21-1\\..\\S-1-5-18",
        L"XKestrovanCleaner_S-1-5-21-1-2-3-1002"})
    EXPECT_FALSE(IsOwnHiveName(name)) << Narrow(name);
  EXPECT_FALSE(IsOwnHiveName(L"KestrovanCleaner_S-1-5-21-" + std::wstring(240, L'1')));
}

}  // namespace kdc::test
