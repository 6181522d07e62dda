// Counts the file-system queries of the file stages on a simulated 64-bit machine with three
// installed models, expanding number patterns number by number and by one folder listing.
#include <chrono>
#include <cstdio>

#include "FileStages.h"
#include "platform/sim/SimMachine.h"

namespace {

struct Outcome {
  std::uint64_t listQueries = 0;     // building the file list: the same for both expansions
  std::uint64_t patternQueries = 0;  // the removal pass over the number-pattern entries
  std::uint64_t otherQueries = 0;    // the removal pass over every other entry
  std::uint64_t queries = 0;
  std::uint64_t calls = 0;
  double seconds = 0;
  std::size_t patternEntries = 0;
  kdc::RunState run;
  std::wstring lines;
  std::vector<std::wstring> remaining;
};

Outcome RunStages(kdc::PatternExpansion expansion) {
  kdc::sim::SimMachine machine(true);
  for (const auto& path : kdc::bench::SampleInstallation(machine.folders)) machine.files.AddFile(path);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", nullptr);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\takeown.exe", nullptr);
  machine.processes.InstallProgram(L"C:\\Windows\\system32\\icacls.exe", nullptr);
  kdc::Platform os = machine.platform();
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  Outcome out;
  kdc::CleanupContext ctx{os, out.run, channel};

  const auto start = std::chrono::steady_clock::now();
  const kdc::FileList list = kdc::bench::BuildFileStageList(ctx);
  out.listQueries = machine.files.counters.Queries();
  // Entry by entry is the same pass (entries are independent and taken in order), so each entry's
  // queries can be told apart.
  for (const auto& entry : list.entries) {
    const std::uint64_t before = machine.files.counters.Queries();
    kdc::RemoveTargets(ctx, L"KIM-PC\\kim", kdc::bench::Single(entry), expansion);
    const std::uint64_t spent = machine.files.counters.Queries() - before;
    (entry.numberTemplate ? out.patternQueries : out.otherQueries) += spent;
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  out.queries = machine.files.counters.Queries();
  out.calls = machine.files.counters.Total();
  out.patternEntries = kdc::bench::CountPatternEntries(list);
  channel.TakePendingLines();
  out.lines = channel.StatusText();
  out.remaining = machine.files.AllPaths();
  return out;
}

}  // namespace

int main() {
  const Outcome every = RunStages(kdc::PatternExpansion::EveryNumber);
  const Outcome listing = RunStages(kdc::PatternExpansion::FolderListing);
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
  return same && listing.patternEntries == 6 && every.patternQueries >= 1000 * listing.patternQueries ? 0 : 1;
}
