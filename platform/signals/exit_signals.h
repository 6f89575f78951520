// SIGINT and SIGTERM as an event of the Qt main loop, so that a terminal's Ctrl-C or a service
// stop ends the runtime through its normal Exit order instead of killing it mid-write.
//
// The signal handler only writes one byte to a pipe; a QSocketNotifier on the main thread reads
// it and calls the handler there. Install once, from the main thread, after the application
// object exists.
#pragma once

#include <functional>

namespace kivo {

void installExitSignalHandler(std::function<void()> onSignal);

}  // namespace kivo
