#pragma once
// Text for the console the program was started from, if any. A program built for the window
// subsystem has no console of its own: it writes to standard output when that was handed to it
// (a pipe or a file, as deployment tools do), else to the parent's console.
#include <string>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

class ConsoleOutput {
 public:
  ConsoleOutput();
  bool Available() const { return handle_ != nullptr; }
  void Write(const std::wstring& text);  // UTF-16 to a console, UTF-8 to a pipe or file

 private:
  HANDLE handle_ = nullptr;  // standard output (not ours to close) or opened_
  UniqueFileHandle opened_;  // the parent's console, opened here
  bool console_ = false;
};

}  // namespace kdc::win32
