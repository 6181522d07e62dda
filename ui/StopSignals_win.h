#pragma once
// What asks a run without a window to stop: Ctrl+C and Ctrl+Break, closing the console, and the
// end of the session (logoff, shutdown). The run stops at its next safe step and puts the PC back;
// for a close or the end of the session, Windows ends the process a few seconds after telling it,
// so the signal is held that long while the run finishes.
#include <functional>

#include "engine/run/Stop.h"

namespace kdc::win32 {

// How long a close or the end of the session is held for the run to finish: Windows ends a process
// about 5 s after a console close and lists it as blocking a logoff or shutdown after about 5 s.
inline constexpr unsigned kEndSessionHoldMs = 4000;

// From here on, for the life of the process: request is called with the reason (Asked for Ctrl+C,
// Ctrl+Break and a console close; Shutdown for a logoff or shutdown), and a close or the end of the
// session is held until finished() says so or kEndSessionHoldMs has passed. Console control events
// for a logoff or shutdown do not reach a program that uses windows, so a hidden window takes the
// end-session messages. Call it after the console is attached: attaching resets the handlers.
void WatchForStopSignals(std::function<void(StopReason)> request, std::function<bool()> finished);

// Waits on this thread until finished() or the hold has passed.
void HoldUntilFinished(const std::function<bool()>& finished);

}  // namespace kdc::win32
