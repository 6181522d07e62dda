#pragma once
// The run's report for administrators' tools: one JSON document (UTF-8) from the run's records.
#include <string>

#include "engine/RunState.h"

namespace kdc {

// What the report needs from outside the run's state.
struct ReportFacts {
  std::wstring programVersion;
  std::wstring computerName;
  int exitCode = 0;
};

// The whole document, UTF-8, ending with a line break.
std::string RunReportJson(const RunState& run, const ReportFacts& facts);

// "2026-12-15T10:31:51Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point time);

// UTF-8 of text as wchar_t holds it (UTF-16 on Windows, UTF-32 elsewhere); a lone surrogate
// becomes U+FFFD.
std::string Utf8(const std::wstring& text);
// Whether text is whole UTF-16: no lone surrogate, so its UTF-8 form says it exactly.
bool IsValidUtf16(const std::wstring& text);
// Each UTF-16 code unit of text as four hex digits, high first: the exact form of any name.
std::string Utf16Hex(const std::wstring& text);

}  // namespace kdc
