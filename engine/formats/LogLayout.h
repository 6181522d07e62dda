#pragma once
// How a status log is laid out on disk. The plain layout is the one the window saves (UTF-16LE code
// units, no byte-order mark, CR LF lines); the CMTrace layout is the one Configuration Manager's
// log viewers read: one record per line, with its time, component and type.
// Tests: native/LogLayoutTest.cpp.
#include <chrono>
#include <cstdint>
#include <string>

namespace kdc {

enum class LogFormat { Plain, Cmtrace };

// The record types of the CMTrace layout.
enum class LineType { Information = 1, Warning = 2, Error = 3 };

// What a status line says by its words: a failure is an error; a foreseen failure, a run or backup
// cut short, or something left undone is a warning; anything else is information.
LineType TypeOfLine(const std::wstring& line);

// When and where the text was written, for the CMTrace records.
struct LogStamp {
  std::chrono::system_clock::time_point time;
  std::uint32_t thread = 0;
};

// The bytes a new log file begins with: a UTF-8 byte-order mark for CMTrace, so that its viewers
// read names in any script; nothing for the plain layout.
std::string LogFileStart(LogFormat format);

// The bytes for status text ("\r\n"-ended lines) in the layout. CMTrace times are UTC (bias +000),
// the component is the program's name.
std::string LogFileBytes(LogFormat format, const std::wstring& text, const LogStamp& stamp);

}  // namespace kdc
