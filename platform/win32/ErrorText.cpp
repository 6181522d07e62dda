#include "platform/win32/ErrorText.h"

#include <iterator>

#include "platform/Win32Values.h"

namespace kdc::win32 {

std::wstring ErrorText(DWORD error) {
  if (const wchar_t* own = OwnErrorText(error)) return std::wstring(own) + L" (" + ErrorNumber(error) + L")";
  // A caller-owned buffer: a system message that does not fit is left out, the code still shows.
  wchar_t buffer[1024] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
    --length;
  const std::wstring code = L"(" + ErrorNumber(error) + L")";
  return length ? std::wstring(buffer, length) + L" " + code : L"Unknown error " + code;
}

}  // namespace kdc::win32
