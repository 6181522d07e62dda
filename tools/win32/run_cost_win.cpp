// What one whole run costs on the machine it runs on: the run the cleaner makes with /quiet, on the
// real Windows layer, with its file-system calls counted and the time it spends waiting for the
// programs it starts (uninstallers, tools) and in the pauses it asks for kept apart from its own.
// It changes the machine as a real run does: run it in a throw-away Wine prefix with the sample
// installation (tests/e2e/quiet.sh checks the bound, tools/bench.sh quotes the figures).
//
//   run_cost_win.exe [/bound:N] [/nobackup]
//
// Exit code 0; 1 when the file-system calls per file-list entry exceed N, or a folder could not be
// listed and was looked through number by number; 2 when the run did not reach its end.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/pipeline/Pipeline.h"
#include "engine/pipeline/WindowlessRun.h"
#include "engine/run/Context.h"
#include "platform/measure/MeasuredPlatform.h"
#include "platform/win32/Win32Machine.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  double bound = 0;
  bool backup = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("/bound:", 0) == 0) bound = std::strtod(arg.c_str() + 7, nullptr);
    if (arg == "/nobackup") backup = false;
  }
  kdc::win32::Win32Machine machine;
  kdc::MeasuredPlatform measured(machine.platform());
  kdc::Platform os = measured.platform();
  kdc::RunState run;
  if (!backup) run.BackupAsked = kdc::BackupChoice::Skip;
  kdc::StatusChannel status;
  kdc::CleanupContext ctx{os, run, status};
  std::wstring text;
  const auto start = std::chrono::steady_clock::now();
  const bool finished = kdc::RunWithoutWindow(ctx, [&](const std::wstring& more) { text += more; });
  const auto wall = std::chrono::steady_clock::now() - start;

  int unlisted = 0;
  std::wstring last;
  for (std::size_t at = 0, end; (end = text.find(L"\r\n", at)) != std::wstring::npos; at = end + 2) {
    last = text.substr(at, end - at);
    if (last.rfind(L"Could not list ", 0) == 0) {
      std::wprintf(L"%ls\n", last.c_str());
      ++unlisted;
    }
  }
  const kdc::RunCost& cost = measured.cost();
  const double perEntry =
      run.FileListEntries ? static_cast<double>(cost.fileCalls) / static_cast<double>(run.FileListEntries) : 0.0;
  std::wprintf(L"Closing line: %ls\n", last.c_str());
  std::wprintf(L"File-system calls: %llu (%llu listings) for %zu file-list entries: %.1f per entry\n",
               static_cast<unsigned long long>(cost.fileCalls), static_cast<unsigned long long>(cost.listings),
               run.FileListEntries, perEntry);
  const double own = Seconds(wall) - Seconds(cost.inChildren) - Seconds(cost.inPauses);
  std::wprintf(L"Time: %.2f s in all, %.2f s in started programs, %.2f s in pauses, %.2f s the run's own\n",
               Seconds(wall), Seconds(cost.inChildren), Seconds(cost.inPauses), own);
  std::wprintf(L"Pauses and mutex waits: %llu; of the run's own time, %.2f s in %llu flushes to the disk\n",
               static_cast<unsigned long long>(cost.pauses), Seconds(cost.inFlushes),
               static_cast<unsigned long long>(cost.flushes));
  if (!finished) return 2;
  if (unlisted || (bound > 0 && perEntry > bound)) return 1;
  return 0;
}
