// Times checked removal under Wine against a minimal deleter on the same tree: 20 000 files in 100
// folders below a walked maker folder in ProgramData. The cleaner lists the tree and runs its
// removal pass (each folder held without delete sharing and checked once by its final path, its
// files deleted by name inside it, the folder through its handle); the minimal deleter walks with
// FindFirstFileW and calls DeleteFileW and RemoveDirectoryW. The cleaner's pass runs twice, on
// trees of its own: without a backup, and keeping a backup of what it removes as a real run does
// (each file renamed into the run's backup folder through its checked handle).
// tools/bench.sh builds and runs it; the exit code is 1 when either side did not remove the whole
// tree.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/backup/Backup.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/FolderTree.h"
#include "platform/win32/Win32Machine.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;
constexpr int kRounds = 3;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool MakeTree(const std::wstring& root) {
  CreateDirectoryW(root.c_str(), nullptr);
  for (int folder = 0; folder < kFolders; ++folder) {
    wchar_t name[32];
    swprintf(name, 32, L"\\Batch %03d", folder);
    const std::wstring sub = root + name;
    if (!CreateDirectoryW(sub.c_str(), nullptr)) return false;
    for (int file = 0; file < kFilesPerFolder; ++file) {
      swprintf(name, 32, L"\\scan%05d.dat", file);
      kdc::win32::UniqueFileHandle h(
          CreateFileW((sub + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) return false;
    }
  }
  return true;
}

// The minimal deleter: content first, then the folder.
void MinimalDelete(const std::wstring& folder, long& deleted) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*.*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        MinimalDelete(full, deleted);
      else if (DeleteFileW(full.c_str()))
        ++deleted;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (RemoveDirectoryW(folder.c_str())) ++deleted;
}

// The load of a shared machine drifts, so the two deleters take turns, one folder each.
struct Times {
  double list = 0, pass = 0, kept = 0, manifest = 0, minimal = 0;
};

// Entries come folder by folder, each folder right after its content.
std::vector<kdc::FileList> Batches(const kdc::FileList& list) {
  std::vector<kdc::FileList> batches(1);
  for (const auto& entry : list.entries) {
    batches.back().entries.push_back(entry);
    if (entry.options.IsFolder) batches.emplace_back();
  }
  return batches;
}

// The walk the ProgramData producer makes of each matching folder, and the folder itself.
kdc::FileList ListTree(kdc::Platform& os, const std::wstring& root) {
  kdc::FileList list = kdc::ListFolderTree(os.files, root, {}, kdc::WalkedLibraries::NeverUnregister);
  list.Add(root, kdc::kFolder);
  return list;
}

Times OneRound(kdc::Platform& os, const std::wstring& cleanerRoot, const std::wstring& keptRoot,
               const std::wstring& minimalRoot, int& done, int& failed, int& keptDone, std::wstring& backup,
               long& minimalDeleted) {
  Times t;
  kdc::RunState run, keptRun;
  kdc::StatusChannel channel;
  channel.InitStatusChannel();
  kdc::CleanupContext ctx{os, run, channel}, keptCtx{os, keptRun, channel};
  auto start = std::chrono::steady_clock::now();
  const std::vector<kdc::FileList> batches = Batches(ListTree(os, cleanerRoot));
  t.list = Since(start);
  const std::vector<kdc::FileList> keptBatches = Batches(ListTree(os, keptRoot));
  run.BackupAsked = kdc::BackupChoice::NotAsked;
  keptRun.StartedAt = std::chrono::system_clock::now();
  start = std::chrono::steady_clock::now();
  kdc::BeginBackup(keptCtx);
  t.kept += Since(start);
  minimalDeleted = 0;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    start = std::chrono::steady_clock::now();
    kdc::RemoveTargets(ctx, L"", batches[i]);
    t.pass += Since(start);
    start = std::chrono::steady_clock::now();
    if (i < keptBatches.size()) kdc::RemoveTargets(keptCtx, L"", keptBatches[i]);
    t.kept += Since(start);
    if (i >= static_cast<std::size_t>(kFolders)) continue;
    wchar_t name[32];
    swprintf(name, 32, L"\\Batch %03d", static_cast<int>(i));
    start = std::chrono::steady_clock::now();
    MinimalDelete(minimalRoot + name, minimalDeleted);
    t.minimal += Since(start);
  }
  start = std::chrono::steady_clock::now();
  if (RemoveDirectoryW(minimalRoot.c_str())) ++minimalDeleted;
  t.minimal += Since(start);
  start = std::chrono::steady_clock::now();
  kdc::FinishBackup(keptCtx);  // the journal's closing line after 20 000 files
  t.manifest = Since(start);
  t.kept += t.manifest;
  done = run.DoneCount;
  failed = run.ErrorCount;
  keptDone = keptRun.Backup.result == kdc::BackupResult::Made ? keptRun.DoneCount : -1;
  backup = keptRun.Backup.folder + keptRun.Backup.reason;
  return t;
}

}  // namespace

int main() {
  kdc::win32::Win32Machine machine;
  kdc::Platform os = machine.platform();
  std::wstring programData;
  if (!kdc::GetShellFolder(os.folders, kdc::ShellFolder::CommonAppData, programData)) return 2;
  CreateDirectoryW((programData + L"\\Kestrovan").c_str(), nullptr);
  const std::wstring cleanerRoot = programData + L"\\Kestrovan\\Corvane Bench";
  const std::wstring minimalRoot = programData + L"\\Kestrovan\\Minimal Bench";
  const std::wstring keptRoot = programData + L"\\Kestrovan\\Kept Bench";

  Times best{1e9, 1e9, 1e9, 1e9, 1e9};
  int done = 0, failed = 0, keptDone = 0;
  long minimalDeleted = 0;
  std::wstring backup;
  for (int round = 0; round < kRounds; ++round) {
    if (!MakeTree(cleanerRoot) || !MakeTree(minimalRoot) || !MakeTree(keptRoot)) return 2;
    const Times t = OneRound(os, cleanerRoot, keptRoot, minimalRoot, done, failed, keptDone, backup, minimalDeleted);
    best.list = std::min(best.list, t.list);
    best.pass = std::min(best.pass, t.pass);
    best.kept = std::min(best.kept, t.kept);
    best.manifest = std::min(best.manifest, t.manifest);
    best.minimal = std::min(best.minimal, t.minimal);
    Sleep(1000);  // each run's backup folder is named by its second
  }

  const double cleaner = best.list + best.pass;
  const double ratio = cleaner / best.minimal;
  std::printf(
      "Removal under Wine (64-bit prefix): %d files in %d folders below ProgramData\\Kestrovan, "
      "the two deleters taking turns folder by folder, best of %d\n",
      kFolders * kFilesPerFolder, kFolders, kRounds);
  std::printf("  %-52s %8.2f s\n", "cleaner: listing the tree", best.list);
  std::printf("  %-52s %8.2f s\n", "cleaner: removal pass, folders held and checked", best.pass);
  std::printf("  %-52s %8.2f s\n", "cleaner: both", cleaner);
  std::printf("  %-52s %8.2f s\n", "minimal deleter: FindFirstFileW walk + DeleteFileW", best.minimal);
  std::printf("  ratio cleaner / minimal deleter: %.2f (goal: at most 1.5: %s)\n", ratio,
              ratio <= 1.5 ? "met" : "NOT met");
  std::printf("  cleaner: done %d, failed %d; minimal deleter removed %ld\n", done, failed, minimalDeleted);
  const double keptRatio = best.kept / best.pass;
  std::printf("  %-52s %8.2f s\n", "cleaner: removal pass keeping a backup", best.kept);
  std::printf("  %-52s %8.2f s\n", "  of which the manifest written at the end", best.manifest);
  std::printf("  ratio backup / no backup: %.2f (goal: at most 1.2: %s); backup: %ls, done %d\n", keptRatio,
              keptRatio <= 1.2 ? "met" : "NOT met", backup.c_str(), keptDone);
  const int expected = kFolders * kFilesPerFolder + kFolders + 1;
  return done == expected && failed == 0 && minimalDeleted == expected && keptDone == expected ? 0 : 1;
}
