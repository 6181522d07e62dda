#pragma once
// The run in one glance, before its closing line: counted from the run's record of actions, so it
// always matches the report.
// Tests: native/RunSummaryTest.cpp, native/LeftoverReportTest.cpp.
#include <string>
#include <vector>

#include "engine/run/State.h"

namespace kdc {

// "Removed: 4 products, 1 device, 87 files and folders, 15 registry keys.", then what is left for
// the restart, what could not be removed and whether Windows must restart; a preview says what it
// would remove and what it foresees to fail. Services and the monitor process are stopped, not
// removed, and are not counted.
std::vector<std::wstring> SummaryLines(const RunState& run);

}  // namespace kdc
