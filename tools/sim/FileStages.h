#pragma once
// The file stages of one run as the benchmarks time them: build the whole file list the way the
// worker does, then run the removal pass with a chosen number-pattern expansion. Shared by the
// simulated-machine benchmark and the one that runs under Wine.
#include <string>
#include <vector>

#include "engine/pipeline/Pipeline.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/CleanupJob.h"

namespace kdc::bench {

// Three installed models with program folders in both Program Files folders: six "_nnnn_n" entries.
inline const wchar_t* const kModels[] = {L"KF110", L"QD2010", L"S1200"};

// The files of a sample installation, as full paths under the machine's own folders.
inline std::vector<std::wstring> SampleInstallation(IFolders& folders) {
  std::wstring programFiles, windows, system, local, data, roaming, system32;
  folders.ShellFolderPath(ShellFolder::ProgramFiles, programFiles);
  folders.ShellFolderPath(ShellFolder::LocalAppData, local);
  folders.ShellFolderPath(ShellFolder::CommonAppData, data);
  folders.ShellFolderPath(ShellFolder::RoamingAppData, roaming);
  folders.WindowsFolder(windows);
  folders.SystemFolder(system);
  IsWow64Windows(folders, &system32);
  std::vector<std::wstring> files;
  for (const std::wstring& base : {programFiles, programFiles + L" (x86)"}) {
    for (const std::wstring code : kModels) {
      const std::wstring m = base + L"\\Kestrovan\\" + code;
      for (const std::wstring& name :
           {L"Drivers\\" + code + L".inf", L"Drivers\\" + code + L"_CI.cab", code + L"Lc.dll", code + L"R.dll",
            code + L"Tw.bin", std::wstring(L"ColorMatch.xml"), std::wstring(L"KvScanUtil.exe"),
            code + L"Tw_0001_0.exe"})
        files.push_back(m + L"\\" + name);
    }
    files.push_back(base + L"\\Kestrovan\\Tapwise 4.0\\Tapwise.exe");
    files.push_back(base + L"\\Kestrovan\\Tapwise 4.0\\Help\\index.htm");
  }
  for (const std::wstring code : kModels) {
    files.push_back(windows + L"\\twain_32\\" + code + L"\\ds.ini");
    files.push_back(system + L"\\" + code + L".dll");
    if (!system32.empty()) files.push_back(system32 + L"\\" + code + L"CI.dll");
  }
  files.push_back(local + L"\\Kestrovan\\TWAIN\\settings.ini");
  files.push_back(data + L"\\Kestrovan\\Corvane 4100\\state.ini");
  files.push_back(roaming + L"\\Kestrovan\\Tapwise 4\\user.tpf");
  return files;
}

// The file list the worker builds, with a product of each model's name listed as installed.
inline FileList BuildFileStageList(CleanupContext& ctx) {
  ctx.run.WindowsIs64Bit = IsWow64Windows(ctx.os.folders, nullptr);
  CleanupJob job;
  job.InstalledModels = FindModelFolders(ctx);
  for (const std::wstring code : kModels) job.Products.push_back({code + L" Driver", L""});
  BuildTargetLists(ctx, job);
  return job.FileList;
}

inline std::size_t CountPatternEntries(const FileList& list) {
  std::size_t count = 0;
  for (const auto& entry : list.entries)
    if (entry.numberTemplate) ++count;
  return count;
}

// One entry as a list of its own, so a benchmark can time or count entries apart.
inline FileList Single(const FileListEntry& entry) { return FileList{{entry}}; }

}  // namespace kdc::bench
