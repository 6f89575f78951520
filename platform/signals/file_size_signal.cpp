/*
 * Installs SIG_IGN, a disposition that fork and exec pass on to child programs.
 */
#include "platform/signals/file_size_signal.h"

#include <csignal>

namespace kivo {

void ignoreFileSizeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace kivo
