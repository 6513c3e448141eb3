#pragma once

// SIGINT, SIGTERM and SIGHUP as bytes on a socket pair: the handler only
// writes the signal's number (async-signal-safe), the event loop reads it
// through a QSocketNotifier on readFd(). Installed once per process.
namespace SignalPipe {
// Installs the handlers; the read end, or -1 when the pair cannot be made.
int install();
// The next signal number waiting, 0 when none.
int take();
}
