#pragma once
// Windows started in Safe Mode: Windows Installer starts only where it is registered for that kind
// of boot (msiexec answers 1652 otherwise), and the image-acquisition service does not run.
// Tests: native/SafeModeTest.cpp.
#include <string>

#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// Below HKEY_LOCAL_MACHINE; a service named as a subkey of "Minimal" or "Network" with the default
// value "Service" may start in that kind of Safe Mode.
inline constexpr wchar_t kSafeBootKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot";
inline constexpr wchar_t kInstallerServiceName[] = L"MSIServer";

bool InSafeMode(CleanupContext& ctx);
// The run's line when Windows runs in Safe Mode; nothing otherwise.
void SaySafeMode(CleanupContext& ctx);

// Said instead of stopping or starting the image-acquisition service in Safe Mode.
inline constexpr wchar_t kImageServiceNotRunningLine[] = L"The WIA service is not running in Safe Mode; nothing to stop.";
inline constexpr wchar_t kImageServiceStartsWithWindowsLine[] =
    L"The WIA service is not running in Safe Mode; Windows starts it again at its next normal start.";

// For the uninstalls in Safe Mode: Windows Installer registered for this kind of Safe Mode, when it
// is not, for as long as this lives, and started. The registration is marked for the next start's
// repair before it is made, and removed (its mark with it) at the end; one that was there before
// is left as it was.
class InstallerForSafeMode {
 public:
  InstallerForSafeMode(CleanupContext& ctx, const CleanupJob& job);
  ~InstallerForSafeMode();
  InstallerForSafeMode(const InstallerForSafeMode&) = delete;
  InstallerForSafeMode& operator=(const InstallerForSafeMode&) = delete;

 private:
  CleanupContext& ctx_;
  std::wstring kind_;  // "Minimal" or "Network" once this run registered it
};

// Removes SafeBoot\<kind>\MSIServer as the run made it: a plain key, no link, no subkeys. Not
// there is success.
Win32Error RemoveInstallerSafeBootKey(CleanupContext& ctx, const std::wstring& kind);

}  // namespace kdc
