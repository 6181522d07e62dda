// Times the file stages under Wine on the real file system of a fresh prefix, with number patterns
// expanded number by number and by one folder listing. tools/bench.sh builds and runs it.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "../sim/FileStages.h"
#include "platform/win32/Win32Machine.h"

namespace {

void MakeFile(const std::wstring& path) {
  // The search starts behind the drive's "C:\", so C:\A\B.txt creates C:\A first. Creating a
  // folder that exists just fails, which is why the result is ignored.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  kdc::win32::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Outcome {
  double listSeconds = 0, patternSeconds = 0, otherSeconds = 0;
  kdc::RunState run;
  std::wstring lines;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lays out the sample installation anew before anything is timed, so the second expansion finds
// the files the first one removed.
Outcome RunStages(kdc::PatternExpansion expansion) {
  kdc::win32::Win32Machine machine;
  for (const auto& path : kdc::bench::SampleInstallation(machine.folders)) MakeFile(path);
  kdc::Platform os = machine.platform();
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  Outcome out;
  // The context works on out.run itself, so the counts are in the outcome without copying.
  kdc::CleanupContext ctx{os, out.run, channel};
  auto start = std::chrono::steady_clock::now();
  // The expansion is not passed here: both runs build the list the same way, and only the removal
  // below differs.
  const kdc::FileList list = kdc::bench::BuildFileStageList(ctx);
  out.listSeconds = Since(start);
  // Entries are removed one at a time so that each one's time can go to the pattern sum or to the
  // other.
  for (const auto& entry : list.entries) {
    start = std::chrono::steady_clock::now();
    kdc::RemoveTargets(ctx, L"", kdc::bench::Single(entry), expansion);
    (entry.numberTemplate ? out.patternSeconds : out.otherSeconds) += Since(start);
  }
  // Lines still queued must be taken first, or the text compared in main could lack them.
  channel.TakePendingLines();
  out.lines = channel.StatusText();
  return out;
}

// The last column is a divided by b: 3.0 s against 0.5 s prints 6x.
void Row(const char* what, double a, double b) { std::printf("  %-36s %12.3f %12.3f %10.0fx\n", what, a, b, a / b); }

}  // namespace

int main() {
  const Outcome every = RunStages(kdc::PatternExpansion::EveryNumber);
  const Outcome listing = RunStages(kdc::PatternExpansion::FolderListing);
  // A speedup counts only if both expansions report the same text and the same counts; otherwise
  // the exit code is 1.
  const bool same = every.lines == listing.lines && every.run.DoneCount == listing.run.DoneCount &&
                    every.run.ErrorCount == listing.run.ErrorCount;
  std::printf("File stages under Wine (64-bit prefix), 3 installed models, 6 pattern entries\n");
  std::printf("  %-36s %12s %12s %11s\n", "seconds", "every number", "listing", "faster");
  Row("list building", every.listSeconds, listing.listSeconds);
  Row("removal pass, the 6 pattern entries", every.patternSeconds, listing.patternSeconds);
  Row("removal pass, all other entries", every.otherSeconds, listing.otherSeconds);
  Row("whole file stages", every.listSeconds + every.patternSeconds + every.otherSeconds,
      listing.listSeconds + listing.patternSeconds + listing.otherSeconds);
  std::printf("  same lines and counts: %s (done %d, failed %d)\n", same ? "yes" : "NO", listing.run.DoneCount,
              listing.run.ErrorCount);
  return same ? 0 : 1;
}
