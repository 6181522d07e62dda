#pragma once
// The run's report for administrators' tools: one JSON document (UTF-8) from the run's records.
// Tests: native/LeftoverReportTest.cpp, native/KeptLogTest.cpp, native/LinkSwapTest.cpp,
//  native/RegistryCleanupTest.cpp.
#include <string>

#include "engine/formats/Encoding.h"
#include "engine/run/State.h"

namespace kdc {

// What the report needs from outside the run's state.
struct ReportFacts {
  std::wstring programVersion;
  std::wstring computerName;
  int exitCode = 0;
};

// The whole document, UTF-8, ending with a line break.
std::string RunReportJson(const RunState& run, const ReportFacts& facts);

}  // namespace kdc
