// SIGINT, SIGTERM and SIGHUP as events of the Qt main loop, so that a terminal's Ctrl-C or a
// service stop ends the runtime through its normal Exit order instead of killing it mid-write,
// and a SIGHUP asks for a reload as a network request would.
//
// The signal handler only writes the signal number to a pipe; a QSocketNotifier on the main
// thread reads it and calls the handler there. Install once, from the main thread, after the
// application object exists.
#pragma once

#include <functional>

namespace kivo {

void installSignalHandlers(std::function<void()> onExit, std::function<void()> onReload);

}  // namespace kivo
