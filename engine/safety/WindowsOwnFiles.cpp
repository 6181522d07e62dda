/*
 * Decides whether a path belongs to Windows, so that callers can spare it. Being in the Windows
 * tree is required but not enough, since drivers of other makers lie there too; one further sign
 * must mark the entry as Windows' own. The signs are tried in turn, from a plain name comparison
 * to reading the entry's security, and the first that holds settles it.
 */
#include "engine/safety/WindowsOwnFiles.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/safety/FolderTrust.h"
#include "engine/safety/WindowsFolders.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// The KnownDLLs of Windows 10 and 11, the libraries every process maps first, and the programs and
// libraries Windows starts itself with or that this run calls. Kept sorted, in lower case.
constexpr std::array<std::wstring_view, 75> kWindowsImageNames = {
    L"advapi32.dll",  L"apphelp.dll",   L"bcrypt.dll",   L"bcryptprimitives.dll",
    L"cfgmgr32.dll",  L"ci.dll",        L"clbcatq.dll",  L"cmd.exe",
    L"combase.dll",   L"comctl32.dll",  L"comdlg32.dll", L"coml2.dll",
    L"crypt32.dll",   L"cryptbase.dll", L"csrss.exe",    L"difxapi.dll",
    L"dwm.exe",       L"dwmapi.dll",    L"explorer.exe", L"gdi32.dll",
    L"gdi32full.dll", L"gdiplus.dll",   L"hal.dll",      L"icacls.exe",
    L"imagehlp.dll",  L"imm32.dll",     L"kernel32.dll", L"kernelbase.dll",
    L"lsass.exe",     L"msctf.dll",     L"msi.dll",      L"msiexec.exe",
    L"msvcp_win.dll", L"msvcrt.dll",    L"newdev.dll",   L"normaliz.dll",
    L"nsi.dll",       L"ntdll.dll",     L"ntoskrnl.exe", L"ole32.dll",
    L"oleaut32.dll",  L"psapi.dll",     L"regsvr32.exe", L"rpcrt4.dll",
    L"rundll32.exe",  L"sechost.dll",   L"services.exe", L"setupapi.dll",
    L"sfc.dll",       L"sfc_os.dll",    L"shcore.dll",   L"shell32.dll",
    L"shlwapi.dll",   L"smss.exe",      L"sspicli.dll",  L"sti.dll",
    L"svchost.exe",   L"takeown.exe",   L"twain_32.dll", L"ucrtbase.dll",
    L"user32.dll",    L"userinit.exe",  L"wdmaud.drv",   L"wiaaut.dll",
    L"wiaservc.dll",  L"win32u.dll",    L"wininit.exe",  L"winload.exe",
    L"winlogon.exe",  L"winspool.drv",  L"wldap32.dll",  L"wow64.dll",
    L"wow64cpu.dll",  L"wow64win.dll",  L"ws2_32.dll",
};

// The table is in lower case and compared exactly, so a name has to be folded before the search.
std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = ToLowerAscii(c);
  return out;
}

}  // namespace

// Compares whole names: "kernel32.dll" matches, while a full path or "kernel32.dll.bak" does not.
// The search is linear and does not rely on the table's order.
bool IsWindowsImageName(const std::wstring& name) {
  const std::wstring lower = Lower(name);
  return std::find(kWindowsImageNames.begin(), kWindowsImageNames.end(), lower) != kWindowsImageNames.end();
}

// Each folder counts only when it can be found, so one failed query leaves the other two to
// decide. The empty check matters because IsWow64Windows can answer true without a folder.
bool InWindowsTree(CleanupContext& ctx, const std::wstring& path) {
  std::wstring windows, system, system32;
  return (GetWindowsFolder(ctx.os.folders, windows) && IsAtOrBelow(path, windows)) ||
         (GetSystemFolder(ctx.os.folders, system) && IsAtOrBelow(path, system)) ||
         (IsWow64Windows(ctx.os.folders, &system32) && !system32.empty() && IsAtOrBelow(path, system32));
}

bool BelongsToWindows(CleanupContext& ctx, const std::wstring& path) {
  if (!InWindowsTree(ctx, path)) return false;
  std::wstring windows;
  // The Windows folder itself is kept by its path, without needing a listed name, protection or a
  // particular owner.
  if (GetWindowsFolder(ctx.os.folders, windows) && EqualsNoCase(path, windows)) return true;
  // Without a backslash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as
  // the name.
  if (IsWindowsImageName(path.substr(path.rfind(L'\\') + 1))) return true;
  if (ctx.os.files.IsProtectedByWindows(path)) return true;
  EntrySecurity security;
  // Unreadable security counts as no sign of Windows, so the answer is then false.
  return ctx.os.files.ReadSecurity(path, security) == kErrorSuccess &&
         EqualsNoCase(security.ownerSid, kTrustedInstallerSid);
}

}  // namespace kdc
