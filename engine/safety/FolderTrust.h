#pragma once
// Which folders only the machine's administrators can change. Anything else is a user folder,
// wherever it lies: nothing in it is loaded, unregistered or left for the restart, and no model
// code is taken from it.
// Tests: native/TrustTest.cpp, win32/win_registry_test.cpp.
#include <string>

#include "engine/run/Context.h"
#include "platform/FileSystem.h"

namespace kdc {

inline constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Whether the descriptor lets none but SYSTEM, the administrators, TrustedInstaller and the run's
// own account (runAccountSid) change the entry: own it, write or add to it, delete what is in it,
// or change its permissions or owner. changeRights: what counts as a change (a folder's by default).
inline constexpr std::uint32_t kFolderChangeRights =
    0x0002 | 0x0004 | 0x0040 | 0x00040000 | 0x00080000 | 0x40000000 | 0x10000000;
// A key's: set a value, make a subkey or a link, delete it, change its permissions or owner.
inline constexpr std::uint32_t kKeyChangeRights =
    0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000 | 0x40000000 | 0x10000000;
bool OnlyTrustedMayChange(const EntrySecurity& security, const std::wstring& runAccountSid,
                          std::uint32_t changeRights = kFolderChangeRights);
// The same for the entry at path (read as itself), with the run's own account; false when its
// permissions cannot be read.
bool OnlyTrustedMayChangeAt(CleanupContext& ctx, const std::wstring& path);
// The account the run runs as (SID text, empty when unknown), asked once per run.
const std::wstring& RunAccountSid(CleanupContext& ctx);

// Whether folder and every folder above it up to the known root it lies under (the Windows folder,
// the Program Files folders, Common Files; else its drive) pass OnlyTrustedMayChange and none is a
// link. Folders below AppData and ProgramData never do, nor does a folder whose permissions cannot
// be read. Verdicts are kept for the run.
bool IsAdministratorsFolder(CleanupContext& ctx, const std::wstring& folder);

// The same, and the first time a folder below a known root fails, one line saying that it is
// handled as a user folder.
bool IsAdministratorsFolderElseSay(CleanupContext& ctx, const std::wstring& folder);

// Whether a path lies below AppData or ProgramData (or either cannot be found), or in a user's folder
// of the run (RunState::UserRoots, as named or where it really is): folders users may write to.
bool UnderUserWritableFolder(CleanupContext& ctx, const std::wstring& path);

// Where the entry listed at path really is when nothing below a user's folder has been made a link:
// below one of RunState::UserRoots the root's real place, which may legitimately be elsewhere (a
// moved or redirected folder); otherwise the path itself.
std::wstring ExpectedFinalPath(const RunState& run, const std::wstring& path);

}  // namespace kdc
