#pragma once

#include <cstdint>

// Tells a service manager (systemd's notify protocol, over the datagram
// socket NOTIFY_SOCKET names) how the show is doing. Without NOTIFY_SOCKET,
// and on Windows, every call does nothing. Sends never block and never
// report a failure: a manager that is gone or slow must not stop the show.

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and opens the socket.
// nowNs is SDL_GetTicksNS(), the clock the pings are paced by.
void serviceNotifyOpen(uint64_t nowNs);

// Called after each frame has been swapped and the events polled: READY=1
// after the first (the caller has finished its GL work), then WATCHDOG=1
// whenever one is due. A frame that never finishes sends no more pings.
void serviceNotifyFrame(uint64_t nowNs);

// STATUS= with line, the latest report without its line end.
void serviceNotifyStatus(const char *line);

// STOPPING=1, then the socket is closed.
void serviceNotifyClose();

// Whether serviceNotifyFrame still has to send READY=1, so the caller knows
// to wait for its first frame to be drawn.
bool serviceNotifyWantsReady();

// The pause between watchdog pings in nanoseconds, given WATCHDOG_USEC and
// WATCHDOG_PID (nullptr when unset), this process's and its parent's ids:
// half the manager's timeout, or 0 for no pings (no or a malformed timeout,
// or a WATCHDOG_PID naming another process). The parent counts as this
// process: under a kiosk compositor the service's main process is the
// compositor, which starts the show and never pings itself.
uint64_t watchdogIntervalNs(const char *usec, const char *pid, long selfPid, long parentPid);

// Whether a ping is due at nowNs, the last having gone at lastNs (or the
// socket opened then).
bool watchdogPingDue(uint64_t nowNs, uint64_t lastNs, uint64_t intervalNs);
