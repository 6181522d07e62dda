#pragma once
// A SID as the text Windows writes for it ("S-1-5-18").
#include <windows.h>

#include <string>

namespace kdc::win32 {

bool SidText(PSID sid, std::wstring& out);

}  // namespace kdc::win32
