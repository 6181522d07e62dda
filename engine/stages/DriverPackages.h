#pragma once
// The maker's driver packages in the Windows driver store. While they stay published, Windows
// installs the old driver again as soon as a scanner is plugged in.
// Tests: native/DriverPackagesTest.cpp, win32/win_driver_store_test.cpp, native/RestoreTest.cpp,
//  native/BackupManifestTest.cpp.
#include <string>
#include <vector>

#include "engine/formats/InfText.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

struct DriverPackage {
  std::wstring publishedName;  // oemN.inf
  std::wstring path;           // in the Windows INF folder
  std::wstring originalName;   // the name it was published from; empty when Windows does not say
};

enum class PackageOwner { Maker, Other, SharedWithOtherMakers };

// The maker's when its provider names the maker, or when its model sections list the maker's USB
// vendor and no other USB vendor (a package that also drives other makers' devices stays).
PackageOwner OwnerOf(const InfFacts& facts);

// How lines and the report name a package: "oem7.inf (kf110.inf)".
std::wstring PackageNames(const DriverPackage& package);

// Every published oemN.inf of the maker, in the order the INF folder lists them. A file that
// cannot be read, or that also serves other makers, is reported with a line (unless say is false)
// and left alone.
std::vector<DriverPackage> FindMakersDriverPackages(CleanupContext& ctx, bool say = true);
// The stage after the uninstalls: finds the maker's packages and removes each, with one line,
// counted as done or failed.
void RemoveDriverPackages(CleanupContext& ctx);

}  // namespace kdc
