#pragma once
// What a run must undo should it die (a user's hive loaded, the restore-point frequency changed, the
// image-acquisition service stopped, Windows Installer allowed to start in Safe Mode) is marked in the cleaner's own
// key before the change and the mark cleared once it is undone; the next start of either program repairs what a dead
// run left (engine/restore/Repair.h).
// Tests: native/InterruptedRunTest.cpp, win32/win_registry_test.cpp, native/RunEventsTest.cpp,
//  native/RunGuardTest.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/run/Context.h"

namespace kdc {

// Below HKEY_LOCAL_MACHINE, where only administrators can write: the cleaner's own key. It is used
// only as itself (never a registry link) and only while none but administrators may change it.
inline constexpr wchar_t kCleanerKey[] = L"SOFTWARE\\QVRFileCleaner";
inline constexpr wchar_t kCleanerKeyName[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\QVRFileCleaner";
// The marks: the service's name; the frequency's previous value in decimal, or kFrequencyWasAbsent;
// a loaded hive is marked by a value named as the hive is below HKEY_USERS.
inline constexpr wchar_t kImageServiceMark[] = L"ImageServiceStopped";
inline constexpr wchar_t kFrequencyMark[] = L"RestorePointFrequencyChanged";
inline constexpr wchar_t kFrequencyWasAbsent[] = L"absent";
// Its text: the kind of Safe Mode ("Minimal" or "Network") whose SafeBoot key the run registered
// Windows Installer under.
inline constexpr wchar_t kInstallerSafeBootMark[] = L"InstallerAllowedInSafeMode";

// Each true when the mark was written. The cleaner's key goes with its last mark.
bool MarkImageServiceStopped(CleanupContext& ctx);
void ClearImageServiceMark(CleanupContext& ctx);
bool MarkHiveLoaded(CleanupContext& ctx, const std::wstring& hive);
void ClearHiveMark(CleanupContext& ctx, const std::wstring& hive);
bool MarkFrequencyChanged(CleanupContext& ctx, std::optional<std::uint32_t> previous);
void ClearFrequencyMark(CleanupContext& ctx);
bool MarkInstallerSafeBoot(CleanupContext& ctx, const std::wstring& kind);
void ClearInstallerSafeBootMark(CleanupContext& ctx);

// The plain line for an image-acquisition service that would not start again (error: why); its mark
// stays for the next start.
std::wstring ImageServiceDidNotStartLine(Win32Error error);

// The name below HKEY_USERS under which the run loads a user's hive: the prefix and the SID (the
// classes hive adds "_Classes").
inline constexpr wchar_t kOwnHivePrefix[] = L"KestrovanCleaner_";
std::wstring OwnHiveName(const std::wstring& sid);

// Whether name is one under which the cleaner loads a hive below HKEY_USERS: the prefix, a user's
// SID (S-1-5-21-... or S-1-12-1-..., digits and single dashes) and at most "_Classes". Only such a
// hive is ever unloaded by the repair.
bool IsOwnHiveName(const std::wstring& name);

// Whether the cleaner's key can be believed. It is used as itself: a link is never followed
// (writing through one would put the marks wherever it points), and a key others may change holds
// nothing to believe.
enum class MarkKey { Usable, Absent, Link, OthersMayChange, Unreadable };
// The cleaner's key, opened (or with create made) for the marks; out is set only when Usable.
MarkKey OpenMarkKey(CleanupContext& ctx, bool create, std::unique_ptr<IRegKey>& out);

struct MarkValue {
  std::wstring name;
  std::wstring text;  // a REG_SZ value's text up to its terminator; empty for any other type
};
std::vector<MarkValue> ReadMarks(IRegKey& key);
// Removes one mark, and the cleaner's key with its last one; a preview clears nothing.
void ClearMark(CleanupContext& ctx, const std::wstring& name);

}  // namespace kdc
