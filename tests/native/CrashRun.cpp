#include "CrashRun.h"
#include "ProfileFixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include "engine/pipeline/Pipeline.h"
#include "engine/pipeline/WindowlessRun.h"
#include "platform/PathText.h"
#include "tests/common/TestText.h"

namespace kdc::test {
namespace {

constexpr wchar_t kSignedOutSid[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kSignedOutProfile[] = L"C:\\Users\\alice";
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

std::vector<std::uint8_t> Utf16(const std::wstring& text, int terminators = 1) {
  std::vector<std::uint8_t> bytes;
  for (wchar_t c : text)
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF)), bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  bytes.insert(bytes.end(), 2 * terminators, 0);
  return bytes;
}

// Values of the types a backup must keep byte for byte, their data telling one key from another.
void GiveValues(sim::SimRegNode& key, std::uint8_t n) {
  key.SetRaw(L"", kRegSz, Utf16(key.name));
  key.SetRaw(L"Scans", kRegDword, {n, 1, 0, 0});
  key.SetRaw(L"Blob", kRegBinary, {0, 0xFF, n});
  key.SetRaw(L"Folders", kRegMultiSz, Utf16(L"C:\\Scans\0D:\\Archive\0", 1));
  key.SetRaw(L"Where", kRegExpandSz, Utf16(L"%ProgramData%\\Kestrovan"));
}

// Stands where the dialog would and keeps the stage the run's progress last entered.
class StageWindow : public IWindow, public IRunControls {
 public:
  explicit StageWindow(StatusChannel& channel) : channel_(channel) {}
  bool Post(std::uint32_t message) override {
    if (message == WM_STATUS_LINES) channel_.TakePendingLines();
    if (message == WM_RUN_PROGRESS)
      if (auto report = channel_.TakeProgress())
        if (std::wstring entered = StageOf(report->stage); !entered.empty()) stage = entered;
    return true;
  }
  void ShowRunStarted() override {}
  void EndDialogOk() override {}
  std::wstring stage = L"preparing";

 private:
  StatusChannel& channel_;
};

const MachineState& Before() {
  static const MachineState before = CrashMachine().Read();
  return before;
}

// What the uninstaller of each product of the sample PC removes, by product code: no backup holds it.
const std::map<std::wstring, NotPutBack>& UninstallRemovals() {
  static const std::map<std::wstring, NotPutBack> removals = [] {
    std::map<std::wstring, NotPutBack> removed;
    std::vector<std::wstring> codes;
    CrashMachine listed;
    for (const wchar_t* below : {L"", L"Wow6432Node\\"})
      if (const sim::SimRegNode* entries =
              listed.machine.registry.Find(RegRoot::LocalMachine, std::wstring(L"SOFTWARE\\") + below +
                                                                      L"Microsoft\\Windows\\CurrentVersion\\Uninstall"))
        for (const auto& entry : entries->children) codes.push_back(entry->name);
    for (const auto& code : codes) {
      CrashMachine fresh;
      const MachineState before = fresh.Read();
      std::unique_ptr<IProcess> process;
      fresh.machine.processes.Start({fresh.machine.folders.systemFolder + L"\\msiexec.exe",
                                     L"msiexec.exe /qn /x " + code + L" REBOOT=ReallySuppress"},
                                    process);
      removed[code] = ChangedBetween(before, fresh.Read());
    }
    return removed;
  }();
  return removals;
}

std::wstring Ascii(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

bool IsPublishedInf(const std::wstring& path, const std::wstring& infFolder) {
  if (!IsAtOrBelow(path, infFolder) || path.size() <= infFolder.size() + 1) return false;
  const std::wstring name = path.substr(infFolder.size() + 1);
  return name.find(L'\\') == std::wstring::npos && StartsWithNoCase(name, L"oem") && name.size() > 7 &&
         EqualsNoCase(name.substr(name.size() - 4), L".inf");
}

// A finding sent from the child that found it: each text as its characters, its length first.
void Send(int fd, const CrashFinding& finding) {
  std::string bytes;
  auto add = [&](const std::wstring& text) {
    bytes += std::to_string(text.size()) + "\n";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  };
  add(finding.callName);
  add(finding.restoreText);
  add(std::to_wstring(finding.differences.size()));
  for (const auto& difference : finding.differences) add(difference);
  for (const auto& left : finding.leftBehind) add(left);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (written <= 0) return;
    sent += static_cast<std::size_t>(written);
  }
}

CrashFinding Receive(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  std::vector<std::wstring> texts;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t line = bytes.find('\n', at);
    if (line == std::string::npos) break;
    const std::size_t size = std::stoul(bytes.substr(at, line - at));
    std::wstring text(size, L'\0');
    bytes.copy(reinterpret_cast<char*>(text.data()), size * sizeof(wchar_t), line + 1);
    texts.push_back(std::move(text));
    at = line + 1 + size * sizeof(wchar_t);
  }
  CrashFinding finding;
  const std::size_t differences = texts.size() < 3 ? 0 : std::stoul(texts[2]);
  if (texts.size() < 3 + differences) {
    finding.leftBehind.push_back(L"the killed run's child reported nothing");
    return finding;
  }
  finding.callName = texts[0];
  finding.restoreText = texts[1];
  finding.differences.assign(texts.begin() + 3, texts.begin() + 3 + differences);
  finding.leftBehind.assign(texts.begin() + 3 + differences, texts.end());
  return finding;
}

}  // namespace

CrashMachine::CrashMachine() {
  sim::SimFileSystem& fs = machine.files;
  // The published INF files keep their text: it is what makes a package the maker's.
  for (const auto& path : sample.makerFiles)
    if (fs.Exists(path) && !(fs.AttributesOf(path) & kFileAttributeDirectory) &&
        !IsPublishedInf(path, machine.driverStore.InfFolder())) {
      const std::string text = Narrow(path);
      fs.AddFile(path, std::vector<std::uint8_t>(text.begin(), text.end()), fs.AttributesOf(path));
    }
  const std::wstring model = machine.folders.shell[ShellFolder::ProgramFiles] + L" (x86)\\Kestrovan\\KF110";
  fs.SetAttributes(model + L"\\KF110R.dll", kFileAttributeHidden | kFileAttributeArchive);
  fs.SetSecurityText(model + L"\\KF110Twds.dll", L"O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");
  fs.SetSecurityText(machine.folders.systemFolder + L"\\KF110.dll", L"O:SYG:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)");

  // A user who is signed out: the run loads their hive files to clean them.
  AddProfileEntry(machine, kSignedOutSid, kSignedOutProfile, L"KIM-PC\\alice");
  const std::wstring userHive = std::wstring(kSignedOutProfile) + L"\\NTUSER.DAT";
  const std::wstring classesHive = std::wstring(kSignedOutProfile) + kClassesHiveBelow;
  hiveFiles = {userHive, classesHive};
  fs.AddFile(userHive);
  fs.AddFile(classesHive);
  sim::SimRegNode& user = machine.registry.AddHiveFile(userHive);
  GiveValues(AddKeyPath(machine.registry, user, L"SOFTWARE\\Kestrovan\\Tapwise 4.0"), 200);
  GiveValues(AddKeyPath(machine.registry, user, L"SOFTWARE\\Corvane\\Flicker 2"), 201);
  AddKeyPath(machine.registry, user, L"SOFTWARE\\Other Maker\\Flicker");
  GiveValues(AddKeyPath(machine.registry, machine.registry.AddHiveFile(classesHive),
                        L"VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Kestrovan\\CommonFiles"),
             202);
  fs.AddFile(std::wstring(kSignedOutProfile) + L"\\AppData\\Roaming\\Kestrovan\\Tapwise 4\\buttons.xml", "alice");

  std::uint8_t n = 0;
  for (const auto& key : sample.makerKeys) {
    const bool onMachine = StartsWithNoCase(key, L"HKLM\\");
    sim::SimRegNode* node =
        machine.registry.Find(onMachine ? RegRoot::LocalMachine : RegRoot::Users, key.substr(onMachine ? 5 : 4));
    GiveValues(*node, ++n);
    GiveValues(*node->parent, ++n);
  }

  // Every entry with times of its own, as on a real disk (what a restore makes anew has others).
  std::uint64_t time = 130000000000000000ull;
  for (const auto& path : fs.AllPaths()) fs.SetTimes(path, time, time + 1, time + 2), time += 1000;
  machine.systemRestore.frequency = frequency;
}

std::wstring StageOf(const std::wstring& progressWords) {
  static const std::map<std::wstring, std::wstring> stages = {
      {L"Finding the maker's software...", L"preparing"},
      {L"Removing devices...", L"devices"},
      {L"Uninstalling...", L"uninstalls"},
      {L"Removing driver packages...", L"driver packages"},
      {L"Listing files and folders...", L"file lists"},
      {L"Stopping the WIA service...", L"image service stop"},
      {L"Removing files and folders...", L"files"},
      {L"Removing registry keys...", L"registry"},
      {L"Starting the WIA service...", L"finishing"},
  };
  auto stage = stages.find(progressWords);
  return stage == stages.end() ? std::wstring() : stage->second;
}

std::vector<TracedCall> TraceSampleRun() {
  CrashMachine m;
  KilledPlatform counted(m.machine.platform());
  Platform os = counted.platform();
  RunState run;
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  StageWindow window(channel);
  std::vector<TracedCall> calls;
  counted.gate().onCall = [&](std::uint64_t, const char* name) { calls.push_back({name, window.stage}); };
  // The worker on this thread, as the command line runs it; the window only watches the progress.
  OnProceed(ctx, &window, window, [](std::function<void()> body) { return body(), true; });
  return calls;
}

CrashRun::CrashRun(std::uint64_t killAt, std::uint64_t throwAt) : killed(m.machine.platform(), killAt) {
  killed.gate().throwAt = throwAt;
  killed.gate().onCall = [this](std::uint64_t index, const char* name) {
    if (index != killed.gate().killAt && index != killed.gate().throwAt) return;
    callAtKill = Ascii(name);
    if (atKill) atKill();
  };
}

void CrashRun::Run() {
  Platform os = killed.platform();
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  try {
    finished = RunWithoutWindow(ctx, [&](const std::wstring& text) { runText += text; });
  } catch (const std::exception& e) {
    exceptionLeft = e.what();
  } catch (...) {
    exceptionLeft = "an exception of unknown type";
  }
}

void CrashRun::RestartAndRestore() {
  killed.EndProcess();
  const std::wstring backups = m.machine.folders.shell[ShellFolder::CommonAppData] + L"\\QVRFileCleaner\\Backups";
  std::vector<FindEntry> entries;
  if (m.machine.files.FindEntries(backups + L"\\*", entries))
    for (const auto& entry : entries)
      if ((entry.attributes & kFileAttributeDirectory) && !IsDots(entry.name))
        backupFolder = backups + L"\\" + entry.name;
  if (backupFolder.empty()) backupFolder = backups + L"\\none";
  Platform os = m.machine.platform();
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, restore, channel};
  try {
    RestoreWithoutWindow(ctx, backupFolder, [&](const std::wstring& text) { restoreText += text; });
  } catch (const std::exception& e) {
    restoreText += L"(the restore threw " + Ascii(e.what()) + L")";
  }
}

std::vector<std::wstring> CrashRun::Differences() {
  const MachineState after = m.Read();
  NotPutBack skip;
  skip.folders = {m.machine.folders.shell[ShellFolder::CommonAppData] + L"\\QVRFileCleaner",
                  m.machine.folders.systemFolder + L"\\DriverStore"};
  const std::wstring infFolder = m.machine.driverStore.InfFolder();
  for (const MachineState* state : {&Before(), &after})
    for (const auto& [path, entry] : state->entries)
      if (IsPublishedInf(path, infFolder)) skip.entries.insert(path);
  for (const auto& code : m.sample.installer.removed) skip += UninstallRemovals().at(code);
  skip.entries.insert(m.machine.files.deleteAtRestart.begin(), m.machine.files.deleteAtRestart.end());
  return kdc::test::Differences(Before(), after, skip);
}

std::vector<std::wstring> CrashRun::StateLeftBehind() {
  std::vector<std::wstring> left;
  sim::SimService* service = m.machine.services.Find(L"stisvc");
  service->Advance(m.machine.clock.now);
  if (service->status.currentState != kServiceRunning)
    left.push_back(L"the image-acquisition service is in state " + std::to_wstring(service->status.currentState));
  for (const auto& hive : m.machine.registry.loadedHives) left.push_back(L"the hive " + hive + L" is still loaded");
  if (m.machine.systemRestore.frequency != m.frequency)
    left.push_back(L"the restore-point frequency is " + (m.machine.systemRestore.frequency
                                                             ? std::to_wstring(*m.machine.systemRestore.frequency)
                                                             : std::wstring(L"absent")));
  return left;
}

}  // namespace kdc::test

namespace kdc::test {

std::map<std::uint64_t, CrashFinding> KillAtEach(const std::set<std::uint64_t>& calls) {
  Before(), UninstallRemovals();  // made once, before any child, which would make them again
  std::map<std::uint64_t, CrashFinding> findings;
  CrashRun crash(kNoCall);
  int reportTo = -1;  // set in a child: the pipe to its parent
  crash.killed.gate().onCall = [&](std::uint64_t index, const char* name) {
    if (reportTo >= 0 || !calls.count(index)) return;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {  // killed at this very call
      close(pipeEnds[0]);
      reportTo = pipeEnds[1];
      crash.killed.gate().killAt = index;
      crash.callAtKill = Ascii(name);
      return;
    }
    close(pipeEnds[1]);
    if (child < 0) {
      close(pipeEnds[0]);
      findings[index].leftBehind.push_back(L"no child could be made for this call");
      return;
    }
    findings[index] = Receive(pipeEnds[0]);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      findings[index].leftBehind.push_back(L"the killed run's child ended abnormally");
  };
  crash.Run();
  if (reportTo < 0) return findings;
  crash.RestartAndRestore();
  CrashFinding finding{crash.callAtKill, crash.Differences(), crash.StateLeftBehind(), crash.restoreText};
  Send(reportTo, finding);
  _exit(0);  // the child ends here: nothing of the test's own runs twice
}

}  // namespace kdc::test
