#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/FileList.h"
#include "engine/RunProgress.h"
#include "engine/StatusChannel.h"

namespace kdc {

// One listed product: its display name and its braced product code (empty when it has none), and
// where its uninstall entry was found (below HKEY_LOCAL_MACHINE) with the command it names.
struct InstalledProduct {
  std::wstring name;
  std::wstring code;
  std::wstring uninstallKey = {};
  std::wstring entryName = {};
  std::wstring uninstallString = {};
};

// The record of one run, handed from the Proceed handler to the worker, which alone releases it.
struct CleanupJob {
  IWindow* Window = nullptr;
  kdc::FileList FileList;
  std::vector<InstalledProduct> Products;     // the maker's listed products
  std::vector<std::wstring> Devices;          // device-interface paths
  std::vector<std::wstring> RegistryList;     // subkey names below the maker's keys
  std::vector<std::wstring> InstalledModels;  // model folder names (FindModelFolders)
  std::unique_ptr<RunProgress> Progress;      // how far the run is, for its window
};

}  // namespace kdc
