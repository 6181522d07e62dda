/*
 * Holds uninstalls back while Windows Installer is busy and spaces out the retries of a busy one.
 * The idle wait blocks on the installer's mutex and falls back on the service's state when the
 * mutex cannot be opened. The time it takes adds up across calls in one member, so all calls share
 * a single limit. Both waits end early when the run is due to stop.
 */
#include "engine/stages/InstallerWaits.h"

#include <algorithm>
#include <memory>

namespace kdc {
namespace {

// Owned by Windows Installer while it runs an installation's execute sequence. That it exists says
// nothing: any process holding a handle keeps it.
constexpr const wchar_t* kInstallerMutex = L"Global\\_MSIExecute";
constexpr const wchar_t* kInstallerService = L"msiserver";

}  // namespace

// Windows Installer's service does not accept being stopped while it runs an installation.
bool InstallerWaits::ServiceBusy(CleanupContext& ctx) {
  std::unique_ptr<IServiceManager> manager;
  std::unique_ptr<IService> service;
  ServiceStatus status;
  // A service that cannot be queried counts as not busy, so the caller goes on instead of waiting
  // out its limit.
  if (ctx.os.services.OpenManager(kScManagerConnect, manager) ||
      manager->OpenNamedService(kInstallerService, kServiceQueryStatus, service) || service->QueryStatus(status))
    return false;
  return status.currentState == kServiceStartPending ||
         (status.currentState == kServiceRunning && !(status.controlsAccepted & kServiceAcceptStop));
}

void InstallerWaits::UntilIdle(CleanupContext& ctx) {
  if (idleWaitedMs_ >= kInstallerIdleLimitMs) return;
  const std::uint32_t start = ctx.os.clock.TickCount();
  auto left = [&] {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    const std::uint32_t waited = idleWaitedMs_ + (ctx.os.clock.TickCount() - start);
    return waited >= kInstallerIdleLimitMs ? 0u : kInstallerIdleLimitMs - waited;
  };
  for (;;) {
    if (ctx.run.Stop.Due(ctx.os.clock)) return;  // a stopping run waits for nothing
    const std::uint32_t leftMs = Allowed(ctx, left());
    if (leftMs == 0) break;
    Win32Error openError = kErrorSuccess;
    const MutexWait wait = ctx.os.processes.WaitForMutex(kInstallerMutex, leftMs, openError);
    if (wait == MutexWait::Abandoned)
      ctx.status.PostStatusLine(
          L"An installation ended without releasing Windows Installer's mutex; the uninstalls go on.");
    // An abandoned mutex passes to the waiter like a released one, so both mean idle. A timeout
    // falls through, and the loop works out the time left again.
    if (wait == MutexWait::Acquired || wait == MutexWait::Abandoned ||
        (wait == MutexWait::NotOpened && !ServiceBusy(ctx))) {
      idleWaitedMs_ += ctx.os.clock.TickCount() - start;
      return;
    }
    // Without a mutex there is nothing to block on, so the service is polled, never sleeping past
    // the time left.
    if (wait == MutexWait::NotOpened) ctx.os.clock.Sleep(std::min(kInstallerServicePollMs, leftMs));
  }
  // Marks the limit as used up, so later calls return at once and this line is posted only once.
  idleWaitedMs_ = kInstallerIdleLimitMs;
  ctx.status.PostStatusLine(L"Windows Installer is still busy after " + std::to_wstring(kInstallerIdleLimitMs / 60000) +
                            L" minutes; the uninstalls go on without waiting.");
}

bool InstallerWaits::BeforeRetry(CleanupContext& ctx, int retry) {
  if (retry >= kBusyRetries || ctx.run.Stop.Due(ctx.os.clock)) return false;
  // The shift doubles the delay passed on: retries 0, 1 and 2 ask for one, two and four times the
  // first.
  ctx.os.clock.Sleep(Allowed(ctx, kFirstRetryDelayMs << retry));
  // Asked again because the stop can fall due during the sleep.
  return !ctx.run.Stop.Due(ctx.os.clock);
}

}  // namespace kdc
