// Arbitrary server bytes through the console's receive path: the client framing, probe answers,
// subscription replies and changes into the table, log lines. The first byte chooses the
// subscription (one line or ten) and the log; the rest is cut into segments at every byte 0xFF,
// so that lines also arrive split. A segment that makes the framing overflow starts a new
// connection, as the console does after closing the old one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/console/console_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // One table for the whole run, as for the console's life; every input is a new connection.
    static kivo::console::ConsoleTable table;
    static kivo::console::ConsoleReceiver receiver(table);
    receiver.start();
    receiver.takeLog();
    receiver.subscribe((data[0] & 1) != 0);
    receiver.setLogging((data[0] & 2) != 0);
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view probe = "Arn.Vivo:\r\n";
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\xff');
        const std::string_view segment = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        const auto got = receiver.receive(segment);
        // The only answer is the probe's, whole.
        if (got.answer.size() % probe.size() != 0) __builtin_trap();
        for (std::size_t at = 0; at < got.answer.size(); at += probe.size()) {
            if (std::string_view(got.answer).substr(at, probe.size()) != probe) __builtin_trap();
        }
        if (got.overflow) receiver.start();
        if (receiver.takeLog().size() > kivo::console::kPendingLogLines) __builtin_trap();
        receiver.takeEvents();
        const auto dirty = table.takeDirty();
        if (!dirty.empty() && (dirty.first < 0 || dirty.last >= kivo::console::kVariables))
            __builtin_trap();
    }
    return 0;
}
