#pragma once
// Tests: every engine test: tests/native/RunFixture.h runs them on the simulated machine.
#include <memory>
#include <string>
#include <vector>

#include "engine/run/Progress.h"
#include "engine/run/StatusChannel.h"
#include "engine/targets/FileList.h"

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

// One user's profile as ProfileList names it, and where that user's AppData folders are. A folder
// the run may not clean in is left empty.
struct UserProfile {
  std::wstring Sid;
  std::wstring Account;  // "DOMAIN\name", else the SID
  std::wstring Folder;   // ProfileImagePath, expanded
  std::wstring LocalAppData;
  std::wstring RoamingAppData;
  std::vector<std::wstring> Refusals;  // a line for each folder of theirs the run leaves alone
  // The profile folder is where Windows says, and leads to no folder of the machine or another user.
  bool FolderTrusted = false;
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
  std::vector<UserProfile> Profiles;          // the users' profiles the run cleans
};

}  // namespace kdc
