/*
 * Turns status text into log file bytes, either as bare UTF-16LE units or as one CMTrace record
 * per line. LogFileBytes cuts the text at CR LF and hands each piece to CmtraceRecord, which takes
 * its type from TypeOfLine and adds the time and thread of the stamp. LogFileStart stands apart
 * because its mark belongs once at the head of a new file, not before each later piece of text.
 * Nothing is kept between calls.
 */
#include "engine/formats/LogLayout.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "engine/formats/Encoding.h"

namespace kdc {
namespace {

bool StartsWith(std::wstring_view line, std::wstring_view start) { return line.substr(0, start.size()) == start; }
bool Holds(std::wstring_view line, std::wstring_view part) { return line.find(part) != std::wstring_view::npos; }

// "failed" as the program's lines use the word: closing the line or followed by its reason, so a
// name that merely holds the word does not count.
bool SaysFailed(std::wstring_view line) {
  // A hit that does not qualify must not end the search: in "Old failed jobs failed: 5" the first
  // is followed by " jobs" and passed over, the second by a colon and counts.
  for (std::size_t at = line.find(L" failed"); at != std::wstring_view::npos; at = line.find(L" failed", at + 1)) {
    const std::wstring_view rest = line.substr(at + 7);
    if (rest.empty() || rest[0] == L'!' || rest[0] == L':' || rest[0] == L'.' || StartsWith(rest, L" (") ||
        StartsWith(rest, L" at ") || StartsWith(rest, L" to "))
      return true;
  }
  return false;
}

constexpr std::array<std::wstring_view, 5> kErrorStarts = {
    L"Could not ", L"Driver File completed with errors!", L"Nothing was changed: the run keeps a backup",
    L"The run could not start", L"The backup failed"};
constexpr std::array<std::wstring_view, 8> kWarningStarts = {
    L"Would fail",           L"No backup:",        L"The backup stopped",          L"Stopped ",
    L"Left for the restart:", L"Windows must restart", L"Driver File Cleaner was stopped", L"No log of this run"};
// With its leading blank " could not " matches only inside a line; a line that opens with "Could
// not " is already an error.
constexpr std::array<std::wstring_view, 4> kWarningParts = {L"Some removals may fail", L" could not ", L" cannot ",
                                                            L" is still busy"};

void AppendUtf16Le(std::string& out, char32_t c) {
  auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  // U+1F600 less 0x10000 is 0xF600, which gives the units D83D and DE00. With a 16-bit wchar_t the
  // two halves arrive one by one and pass through unchanged below.
  if (c > 0xFFFF && c <= 0x10FFFF) {  // only where wchar_t is 32-bit
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    unit(static_cast<std::uint32_t>(c));
  }
}

// The text of one record: its end marker inside it would end the record early.
std::wstring RecordText(std::wstring_view line) {
  std::wstring text(line);
  // Only the first bracket is swapped, which is enough to break the marker and keeps the text's
  // length.
  for (std::size_t at = text.find(L"]LOG]!>"); at != std::wstring::npos; at = text.find(L"]LOG]!>", at + 1))
    text[at] = L'}';
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  return text;
}

std::string CmtraceRecord(std::wstring_view line, const LogStamp& stamp) {
  using namespace std::chrono;
  // Rounding down, also for times before 1970, keeps the time of day from going negative.
  const auto ms = floor<milliseconds>(stamp.time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{ms - day};
  // Only fields of bounded width go through this buffer; the line itself, of any length, is joined
  // on as a string.
  char tail[160];
  std::snprintf(tail, sizeof(tail),
                "]LOG]!><time=\"%02d:%02d:%02d.%03d+000\" date=\"%02u-%02u-%04d\" component=\"QVRFileCleaner\" "
                "context=\"\" type=\"%d\" thread=\"%u\" file=\"\">\r\n",
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(date.year()),
                static_cast<int>(TypeOfLine(std::wstring(line))), static_cast<unsigned>(stamp.thread));
  return "<![LOG[" + Utf8(RecordText(line)) + tail;
}

}  // namespace

// The order decides mixed lines: "Stopped: the copy failed." matches a warning start too, but is
// an error because failures are tested first.
LineType TypeOfLine(const std::wstring& line) {
  for (auto start : kErrorStarts)
    if (StartsWith(line, start)) return LineType::Error;
  if (SaysFailed(line)) return LineType::Error;
  for (auto start : kWarningStarts)
    if (StartsWith(line, start)) return LineType::Warning;
  for (auto part : kWarningParts)
    if (Holds(line, part)) return LineType::Warning;
  return LineType::Information;
}

std::string LogFileStart(LogFormat format) { return format == LogFormat::Cmtrace ? "\xEF\xBB\xBF" : ""; }

std::string LogFileBytes(LogFormat format, const std::wstring& text, const LogStamp& stamp) {
  std::string out;
  if (format == LogFormat::Plain) {
    out.reserve(text.size() * 2);
    for (wchar_t c : text) AppendUtf16Le(out, static_cast<char32_t>(c));
    return out;
  }
  // One record per line; a line's own line feed (a few lines carry one) is no line of its own.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find(L"\r\n", begin);
    if (end == std::wstring::npos) end = text.size();
    // A line feed left at the end would hide a closing " failed" from TypeOfLine.
    std::wstring_view line = std::wstring_view(text).substr(begin, end - begin);
    while (!line.empty() && line.back() == L'\n') line.remove_suffix(1);
    out += CmtraceRecord(line, stamp);
    // Without a last CR LF this lands past the end and stops the loop; with one, no empty record
    // follows.
    begin = end + 2;
  }
  return out;
}

}  // namespace kdc
