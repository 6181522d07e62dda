#pragma once
// What a run must undo should it die (a user's hive loaded, the restore-point frequency changed, the
// image-acquisition service stopped, Windows Installer allowed to start in Safe Mode) is marked in the cleaner's own key before the change and the
// mark cleared once it is undone; the next start of either program repairs what a dead run left.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/CleanupContext.h"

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

// Whether name is one under which the cleaner loads a hive below HKEY_USERS: the prefix, a user's
// SID (S-1-5-21-... or S-1-12-1-..., digits and single dashes) and at most "_Classes". Only such a
// hive is ever unloaded by the repair.
bool IsOwnHiveName(const std::wstring& name);

// At the start of a run or a restore, before anything else changes: unloads the cleaner's hives left
// loaded, puts the restore-point frequency back, removes Windows Installer's Safe Mode registration
// and starts the image-acquisition service again (outside Safe Mode), one line each. A repair that fails keeps its mark for the next start and counts an error; a mark
// naming anything else is ignored with a line. A preview says what it would repair and changes
// nothing. onWindowThread: the lines are shown at once (the Proceed handler), else posted.
void RepairInterruptedRun(CleanupContext& ctx, bool onWindowThread);

}  // namespace kdc
