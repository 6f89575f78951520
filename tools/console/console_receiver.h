// The console's side of one ZELP connection without its socket: the subscription lines it sends
// when connected, and the receive path. Received bytes are framed by the ZELP client framing of
// net/ (spaces deleted, lines at CR LF); "Arn.Vivo:" is answered, every pair of an "Arn.Resp:"
// line goes into the table, and changes of selected variables become log lines while the log
// runs.
//
// Used on the main thread only (the connection's socket events); the fuzz target drives it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "net/zelp_codec.h"
#include "tools/console/console_table.h"

namespace kivo::console {

// Numbers per "Arn.Inicio:" line: 1000 numbers stay far below the server's line limit.
inline constexpr int kSubscriptionLine = 1000;
// Log lines kept for the window between two refreshes; older ones are dropped.
inline constexpr std::size_t kPendingLogLines = 20000;

class ConsoleReceiver {
public:
    explicit ConsoleReceiver(ConsoleTable& table) : table_(table) {}

    // A new connection: empty framing, no row changed yet, no reply outstanding.
    void start();

    // The subscription of a new connection: with `firstThousandOnly` one "Arn.Inicio:" line with
    // 0 to 999, otherwise ten lines 0-999, 1000-1999, ..., 9000-9999. The values of each line's
    // numbers are reset to 0 first.
    std::string subscribe(bool firstThousandOnly);

    struct Received {
        std::string answer;     // bytes to send back ("Arn.Vivo:" answers)
        bool overflow = false;  // a line grew past the framing's bound: end the connection
    };
    Received receive(std::string_view bytes);

    void setLogging(bool on) { logging_ = on; }
    bool logging() const { return logging_; }
    // Log lines since the last call, oldest first, and how many were dropped for lack of room.
    std::deque<std::string> takeLog();
    std::size_t droppedLog() const { return droppedLog_; }
    // Events worth a line in the window's log (a value that is no number), at most one of each
    // kind per connection.
    std::deque<std::string> takeEvents();

    std::size_t pairsApplied() const { return pairsApplied_; }

private:
    void applyResp(std::string_view body);
    void log(int number, int32_t value);

    ConsoleTable& table_;
    zelp::ClientFramer framer_;
    // The ranges whose subscription reply has not arrived yet, in the order they were asked.
    // Replies come in that order, and no change of a range can come before its reply, so the
    // first "Arn.Resp:" whose pairs all lie in the front range is that range's reply.
    std::deque<std::pair<int, int>> awaitingReply_;
    bool logging_ = false;
    std::deque<std::string> log_;
    std::size_t droppedLog_ = 0;
    std::deque<std::string> events_;
    bool badValueReported_ = false;
    std::size_t pairsApplied_ = 0;
    std::string line_;
};

}  // namespace kivo::console
