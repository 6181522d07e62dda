#pragma once
// Every wait of the uninstalls for Windows Installer, in one place with its limits: for the
// installer to become idle before and after each uninstall, and between the tries of an uninstall
// that another installation kept from starting (1618).
// Tests: native/InstalledProductsTest.cpp.
#include <algorithm>
#include <cstdint>

#include "engine/run/Context.h"

namespace kdc {

// Waiting for an idle installer: at most this long in all, for the whole run.
inline constexpr std::uint32_t kInstallerIdleLimitMs = 10 * 60 * 1000;
// Where the mutex cannot be opened, how often the service is asked whether it is busy.
inline constexpr std::uint32_t kInstallerServicePollMs = 1000;
// An uninstall answered 1618 is tried again after 5 s, then 10, 20, 40 and 80 s: 2 min 35 s in all.
inline constexpr std::uint32_t kFirstRetryDelayMs = 5000;
inline constexpr int kBusyRetries = 5;

class InstallerWaits {
 public:
  // Until Windows Installer's mutex is free or abandoned (a line), or, where it cannot be opened,
  // until its service accepts being stopped; within what is left of the idle limit. Once the limit
  // is used up a line says so and nothing is waited for from then on.
  void UntilIdle(CleanupContext& ctx);
  // Before the next try of an uninstall answered 1618 (retry 0, 1, ...): sleeps the delay and
  // answers true, or answers false when no try is left.
  bool BeforeRetry(CleanupContext& ctx, int retry);

 private:
  // No wait outlasts the run's /timeout budget; a stop asked for ends it at once.
  static std::uint32_t Allowed(CleanupContext& ctx, std::uint32_t wantedMs) {
    return ctx.run.Stop.Due(ctx.os.clock) ? 0 : std::min(wantedMs, ctx.run.Stop.RemainingMs(ctx.os.clock));
  }
  bool ServiceBusy(CleanupContext& ctx);

  std::uint32_t idleWaitedMs_ = 0;
};

}  // namespace kdc
