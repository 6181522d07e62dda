#include "platform/win32/Win32EventLog.h"

#include <windows.h>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// Only administrators and the system can make or change keys here, so no user can have put a link
// at the source's name.
constexpr const wchar_t* kSourcesKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr const wchar_t* kGenericMessageFile = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// ReportEventW's limit for one insertion string.
constexpr std::size_t kLongestText = 31839;

DWORD RegisterSource() {
  UniqueKey key;
  const std::wstring path = std::wstring(kSourcesKey) + kEventSourceName;
  if (LSTATUS error = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, key.put(), nullptr))
    return static_cast<DWORD>(error);
  const std::wstring file = kGenericMessageFile;
  if (LSTATUS error = ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                                       reinterpret_cast<const BYTE*>(file.c_str()),
                                       static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t))))
    return static_cast<DWORD>(error);
  return static_cast<DWORD>(::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&kTypesSupported),
                                             sizeof(kTypesSupported)));
}

WORD TypeOf(EventType type) {
  switch (type) {
    case EventType::Warning:
      return EVENTLOG_WARNING_TYPE;
    case EventType::Error:
      return EVENTLOG_ERROR_TYPE;
    case EventType::Information:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

Win32Error Win32EventLog::Report(EventType type, std::uint32_t id, const std::wstring& text) {
  if (id == 0 || id > 1000) return ERROR_INVALID_PARAMETER;
  // Without its registration the event is still written; the viewer then says it lacks the text's
  // description and shows the text below that.
  if (!registered_) registered_ = RegisterSource() == ERROR_SUCCESS;
  UniqueEventSource source(::RegisterEventSourceW(nullptr, kEventSourceName));
  if (!source) return ::GetLastError();
  // An event is read, never acted on: a text too long for it is cut and says so.
  const std::wstring shown =
      text.size() <= kLongestText ? text : text.substr(0, kLongestText - 16) + L" [text cut here]";
  LPCWSTR strings[] = {shown.c_str()};
  if (!::ReportEventW(source.get(), TypeOf(type), 0, id, nullptr, 1, 0, strings, nullptr)) return ::GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace kdc::win32
