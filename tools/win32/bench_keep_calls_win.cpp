// What keeping a file costs under Wine, call by call, against deleting it: 3 000 files of one
// folder each time, renamed into folders of 64 as the backup does. Shows the floor of the removal
// benchmark's backup ratio here: Wine's rename alone costs about what an open and a close do.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/win32/NtFile.h"

namespace {

constexpr int kFiles = 3000;
// 3000 files fill 46 folders of 64 and leave 56 for a 47th.
constexpr int kPerFolder = 64;
constexpr int kRounds = 3;

// The order matters: RunStage compares stages with >=, kStageNames is indexed by them, and kStages
// is their count.
enum Stage { kDelete, kOpenClose, kRename, kInfoRename, kDescriptorInfoRename, kStages };
const char* const kStageNames[kStages] = {
    "DeleteFileW (the removal without a backup)",
    "open + close",
    "open + rename + close",
    "open + 2 queries + rename + close (a kept file now)",
    "the same + descriptor read (a kept file before)",
};

// Fails if the folder or a file in it already exists, so a stage never starts on leftovers.
bool MakeFolder(const std::wstring& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  for (int f = 0; f < kFiles; ++f) {
    const std::wstring path = folder + L"\\scan" + std::to_wstring(f) + L".dat";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
  }
  return true;
}

void ReadDescriptor(HANDLE file) {
  // GetSecurityInfo allocates the descriptor, which the caller frees with LocalFree; should the
  // call fail, the null pointer makes that a no-op.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  GetSecurityInfo(file, SE_FILE_OBJECT,
                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                  nullptr, nullptr, &descriptor);
  LocalFree(descriptor);
}

// Seconds for one stage over a fresh folder; -1 when a file was not removed.
double RunStage(Stage stage, const std::wstring& folder, const std::wstring& kept) {
  // Both folders are made before the clock starts, so only the calls under test and the bucket
  // folders are timed.
  if (!MakeFolder(folder) || !CreateDirectoryW(kept.c_str(), nullptr)) return -1;
  HANDLE bucket = nullptr;
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < kFiles; ++f) {
    const std::wstring path = folder + L"\\scan" + std::to_wstring(f) + L".dat";
    if (stage == kDelete) {
      done += DeleteFileW(path.c_str()) != 0;
      continue;
    }
    // Files 0, 64, 128 and so on each open a new bucket; the last one is closed after the loop,
    // outside the measured time.
    if (f % kPerFolder == 0) {
      if (bucket) CloseHandle(bucket);
      const std::wstring bucketPath = kept + L"\\" + std::to_wstring(f / kPerFolder);
      CreateDirectoryW(bucketPath.c_str(), nullptr);
      // A directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS. The handle stays open for
      // the whole bucket, so its cost is spread over up to 64 files.
      bucket = CreateFileW(bucketPath.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    // DELETE is needed for the rename, FILE_READ_ATTRIBUTES for the queries and READ_CONTROL for
    // the descriptor. Every stage asks for all three, so the open itself costs the same in each.
    HANDLE file =
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A skipped file leaves done below kFiles, which turns the whole stage into -1.
    if (file == INVALID_HANDLE_VALUE) continue;
    if (stage >= kInfoRename) {
      FILE_BASIC_INFO basic;
      FILE_STANDARD_INFO standard;
      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic));
      GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard));
    }
    if (stage == kDescriptorInfoRename) ReadDescriptor(file);
    if (stage == kOpenClose)
      ++done;
    else
      done += kdc::win32::NtRename(file, bucket, std::to_wstring(f)) == ERROR_SUCCESS;
    CloseHandle(file);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (bucket) CloseHandle(bucket);
  return done == kFiles ? seconds : -1;
}

}  // namespace

int main() {
  const std::wstring base = L"C:\\ProgramData\\Keep Calls Bench";
  // An existing base folder ends the program with 2 before anything is measured.
  if (!CreateDirectoryW(base.c_str(), nullptr)) return 2;
  double best[kStages];
  // Starts above any real time, so the first round always replaces it.
  std::fill(best, best + kStages, 1e9);
  for (int round = 0; round < kRounds; ++round)
    for (int stage = 0; stage < kStages; ++stage) {  // taking turns: the load of a shared machine drifts
      // Round and stage make the name unique, as folders of earlier stages stay behind: round 1,
      // stage 2 uses "from 1-2" and "kept 1-2".
      const std::wstring name = std::to_wstring(round) + L"-" + std::to_wstring(stage);
      const double seconds = RunStage(static_cast<Stage>(stage), base + L"\\from " + name, base + L"\\kept " + name);
      if (seconds < 0) return 1;
      best[stage] = std::min(best[stage], seconds);
    }
  std::printf("Keeping vs deleting under Wine (64-bit prefix): %d files, best of %d\n", kFiles, kRounds);
  // Ratios are against plain deletion, whose own row therefore shows 1.00x.
  for (int stage = 0; stage < kStages; ++stage)
    std::printf("  %-52s %6.3f s  %4.2fx\n", kStageNames[stage], best[stage], best[stage] / best[kDelete]);
  return 0;
}
