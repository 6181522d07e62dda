// Counts the file-system queries of the file stages on a simulated 64-bit machine with three
// installed models, expanding number patterns number by number and by one folder listing.
#include <chrono>
#include <cstdio>

#include "FileStages.h"
#include "engine/backup/Backup.h"
#include "engine/pipeline/Report.h"
#include "platform/PathText.h"
#include "platform/sim/SimMachine.h"

namespace {

struct Outcome {
  std::uint64_t listQueries = 0;     // building the file list: the same for both expansions
  std::uint64_t patternQueries = 0;  // the removal pass over the number-pattern entries
  std::uint64_t otherQueries = 0;    // the removal pass over every other entry
  std::uint64_t queries = 0;
  std::uint64_t calls = 0;
  double seconds = 0;
  double passSeconds = 0;  // the removal pass alone
  std::size_t patternEntries = 0;
  kdc::RunState run;
  std::wstring lines;
  std::vector<std::wstring> remaining;
};

// keepBackup: the pass keeps what it removes in a backup, as a real run does by default.
Outcome RunStages(kdc::PatternExpansion expansion, bool keepBackup = false) {
  kdc::sim::SimMachine machine(true);
  machine.files.AddFolder(L"C:\\ProgramData");
  for (const auto& path : kdc::bench::SampleInstallation(machine.folders)) machine.files.AddFile(path);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", nullptr);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\takeown.exe", nullptr);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\icacls.exe", nullptr);
  kdc::Platform os = machine.platform();
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  Outcome out;
  kdc::CleanupContext ctx{os, out.run, channel};
  out.run.BackupAsked = keepBackup ? kdc::BackupChoice::Make : kdc::BackupChoice::NotAsked;
  out.run.StartedAt = std::chrono::system_clock::now();

  const auto start = std::chrono::steady_clock::now();
  const kdc::FileList list = kdc::bench::BuildFileStageList(ctx);
  out.listQueries = machine.files.counters.Queries();
  const auto passStart = std::chrono::steady_clock::now();
  kdc::BeginBackup(ctx);
  // Entry by entry is the same pass (entries are independent and taken in order), so each entry's
  // queries can be told apart.
  for (const auto& entry : list.entries) {
    const std::uint64_t before = machine.files.counters.Queries();
    kdc::RemoveTargets(ctx, L"KIM-PC\\kim", kdc::bench::Single(entry), expansion);
    const std::uint64_t spent = machine.files.counters.Queries() - before;
    (entry.numberTemplate ? out.patternQueries : out.otherQueries) += spent;
  }
  kdc::FinishBackup(ctx);
  const auto end = std::chrono::steady_clock::now();
  out.seconds = std::chrono::duration<double>(end - start).count();
  out.passSeconds = std::chrono::duration<double>(end - passStart).count();

  out.queries = machine.files.counters.Queries();
  out.calls = machine.files.counters.Total();
  out.patternEntries = kdc::bench::CountPatternEntries(list);
  channel.TakePendingLines();
  out.lines = channel.StatusText();
  // The backup's own folder aside, the machine must end as without it.
  for (const auto& path : machine.files.AllPaths())
    if (!kdc::IsAtOrBelow(path, L"C:\\ProgramData\\QVRFileCleaner")) out.remaining.push_back(path);
  return out;
}

}  // namespace

int main() {
  const Outcome every = RunStages(kdc::PatternExpansion::EveryNumber);
  const Outcome listing = RunStages(kdc::PatternExpansion::FolderListing);
  const Outcome kept = RunStages(kdc::PatternExpansion::FolderListing, true);
  const bool same = every.lines == listing.lines && every.remaining == listing.remaining &&
                    every.run.DoneCount == listing.run.DoneCount && every.run.ErrorCount == listing.run.ErrorCount;
  std::printf("File stages, simulated 64-bit machine, 3 installed models, %zu pattern entries\n",
              listing.patternEntries);
  auto row = [](const char* what, std::uint64_t a, std::uint64_t b) {
    std::printf("  %-36s %12llu %12llu %10.0fx\n", what, static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), static_cast<double>(a) / static_cast<double>(b));
  };
  std::printf("  %-36s %12s %12s %11s\n", "file-system queries", "every number", "listing", "fewer");
  row("list building", every.listQueries, listing.listQueries);
  row("removal pass, the 6 pattern entries", every.patternQueries, listing.patternQueries);
  row("removal pass, all other entries", every.otherQueries, listing.otherQueries);
  row("whole file stages", every.queries, listing.queries);
  std::printf("  %-36s %12.3f %12.3f %10.0fx\n", "seconds on the simulated machine", every.seconds, listing.seconds,
              every.seconds / listing.seconds);
  std::printf("  same lines, counts and deletions: %s (done %d, failed %d)\n", same ? "yes" : "NO",
              listing.run.DoneCount, listing.run.ErrorCount);

  // The same pass keeping a backup of what it removes (listing expansion both times).
  const bool keptSame = kept.run.Backup.result == kdc::BackupResult::Made && kept.remaining == listing.remaining &&
                        kept.run.DoneCount == listing.run.DoneCount && kept.run.ErrorCount == listing.run.ErrorCount;
  const std::uint64_t passCallsOff = listing.calls - listing.listQueries, passCallsOn = kept.calls - kept.listQueries;
  std::printf("  %-36s %12s %12s %11s\n", "removal pass", "no backup", "backup", "ratio");
  std::printf("  %-36s %12llu %12llu %10.2fx\n", "file-system calls", static_cast<unsigned long long>(passCallsOff),
              static_cast<unsigned long long>(passCallsOn),
              static_cast<double>(passCallsOn) / static_cast<double>(passCallsOff));
  std::printf("  %-36s %12.3f %12.3f %10.2fx\n", "seconds on the simulated machine", listing.passSeconds,
              kept.passSeconds, kept.passSeconds / listing.passSeconds);
  std::printf("  backup made, same counts and deletions: %s (%s)\n", keptSame ? "yes" : "NO",
              kdc::Utf8(kept.run.Backup.folder).c_str());
  return same && keptSame && listing.patternEntries == 6 && every.patternQueries >= 1000 * listing.patternQueries ? 0 : 1;
}
