#pragma once
// The light look for the maker's software that deployment tools run every hour: only what is cheap
// and machine-wide (products, devices, driver packages, the machine's files and keys, and the hives
// Windows has loaded), found as a run finds it. No user's hive is loaded, since a user signing in
// meanwhile would get a temporary profile, and nothing is changed or written. The monitor service
// goes with its product's uninstall and no run removes it alone: counted here, a PC whose product
// is gone would ask for a cleanup for ever.
// Tests: native/MakerDetectionTest.cpp.
#include <string>
#include <vector>

#include "engine/run/Context.h"

namespace kdc {

struct Detection {
  std::vector<FoundItem> found;
  std::vector<std::wstring> unreadable;  // why a place could not be looked through to its end
};

Detection DetectMakersSoftware(CleanupContext& ctx);

// The one line a detection prints: what was found (the first few items by kind and name), or that
// nothing was, or where it could not look.
std::wstring DetectionLine(const Detection& detection);

// As a preview answers: 0 something of the maker's is there, 1 nothing is; 2 when nothing was found
// but a place could not be looked through, so nothing can be said to be gone.
int DetectionExitCode(const Detection& detection);

}  // namespace kdc
