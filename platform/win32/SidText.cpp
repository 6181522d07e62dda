#include "platform/win32/SidText.h"

#include <sddl.h>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

bool SidText(PSID sid, std::wstring& out) {
  LPWSTR text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return false;
  UniqueLocalMemory owned(text);
  out = text;
  return true;
}

}  // namespace kdc::win32
