#pragma once
// Text as the report, the backup's records and the logs write it: UTF-8, the exact UTF-16 form of
// a name no UTF-8 can carry, and times in UTC.
// Tests: native/LeftoverReportTest.cpp, native/BackupJournalTest.cpp.
#include <chrono>
#include <string>

namespace kdc {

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
