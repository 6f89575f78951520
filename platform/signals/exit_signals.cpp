/*
 * Carries signals out of the handler through a pipe, one byte per signal, and runs the callbacks
 * from the Qt event loop, where ordinary code may run. SIGHUP calls the reload callback; the other
 * two signals call the exit callback.
 */
#include "platform/signals/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace kivo {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    // write() is async-signal-safe, unlike most library calls.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void installSignalHandlers(std::function<void()> onExit, std::function<void()> onReload) {
    // A repeated call keeps the first callbacks.
    if (g_pipe[0] >= 0) return;
    // Non-blocking at both ends: a full pipe cannot stall the signal handler, and the read loop
    // ends once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [exitHandler = std::move(onExit), reloadHandler = std::move(onReload)] {
                         char buffer[16];
                         ssize_t n = 0;
                         while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
                             for (ssize_t i = 0; i < n; ++i) {
                                 if (buffer[i] == SIGHUP) {
                                     if (reloadHandler) reloadHandler();
                                 } else if (exitHandler) {
                                     exitHandler();
                                 }
                             }
                         }
                     });
    // Handlers go in last, when the pipe and its reader exist.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace kivo
