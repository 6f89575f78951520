/*
 * Turns received bytes into table values, answers, log lines and events, and builds the
 * subscription. start() comes first on a connection, then subscribe(), then receive() for each
 * block of bytes. subscribe() queues the ranges it asks for, and applyResp() uses that queue to
 * tell a first reply from a later change.
 */
#include "tools/console/console_receiver.h"

#include <vector>

#include "core/log_text.h"

namespace kivo::console {

// Discards a half-received line and ranges still awaited from the last connection. Logging,
// pending log lines and the counters carry over.
void ConsoleReceiver::start() {
    framer_ = zelp::ClientFramer();
    awaitingReply_.clear();
    badValueReported_ = false;
    table_.clearChanged();
}

std::string ConsoleReceiver::subscribe(bool firstThousandOnly) {
    std::string out;
    // kVariables must be a multiple of kSubscriptionLine, or the remainder would never be asked
    // for.
    const int lines = firstThousandOnly ? 1 : kVariables / kSubscriptionLine;
    std::vector<int> numbers(kSubscriptionLine);
    for (int l = 0; l < lines; ++l) {
        const int first = l * kSubscriptionLine;
        const int last = first + kSubscriptionLine - 1;
        table_.resetValues(first, last);
        for (int i = 0; i < kSubscriptionLine; ++i)
            numbers[static_cast<std::size_t>(i)] = first + i;
        out.append(zelp::inicioLine(numbers));
        // Queued in the same order as the lines in `out`, which is what matching replies from the
        // front relies on.
        awaitingReply_.emplace_back(first, last);
    }
    return out;
}

ConsoleReceiver::Received ConsoleReceiver::receive(std::string_view bytes) {
    Received out;
    framer_.feed(bytes);
    while (framer_.next(line_)) {
        const std::string_view l(line_);
        if (l == zelp::kVivo) {
            out.answer.append(zelp::line(zelp::kVivo));
        } else if (l.starts_with(zelp::kResp)) {
            applyResp(l.substr(zelp::kResp.size()));
        }
        // Every other line, "Arn.Fin:" included, is ignored: the end shows as a closed socket.
    }
    // Looked at after the complete lines, so their values are applied even when the unfinished
    // rest has grown too long.
    out.overflow = framer_.discarding();
    return out;
}

void ConsoleReceiver::applyResp(std::string_view body) {
    const std::vector<zelp::PairItem> pairs = zelp::parsePairList(body);
    const auto usable = [](const zelp::PairItem& p) {
        // The line end belongs to the last item on a client, so only pairs ended by ":" count.
        return p.terminated && p.status == zelp::PairStatus::Ok;
    };
    bool reply = false;
    if (!awaitingReply_.empty()) {
        // A copy, so pop_front() below cannot invalidate it. With 0 to 999 in front, a line
        // holding variable 1500 is taken as a change and the range goes on waiting. A line without
        // usable pairs passes as the reply.
        const auto [first, last] = awaitingReply_.front();
        reply = true;
        for (const zelp::PairItem& p : pairs) {
            if (usable(p) && (p.number < first || p.number > last)) {
                reply = false;
                break;
            }
        }
        if (reply) awaitingReply_.pop_front();
    }
    for (const zelp::PairItem& p : pairs) {
        if (!p.terminated) continue;
        if (p.status == zelp::PairStatus::BadValue && !badValueReported_) {
            badValueReported_ = true;
            // The server's text is quoted escaped and cut: it may hold anything.
            events_.push_back("Server sent \"" + logText(p.valueText) + "\" for variable " +
                              logText(p.numberText, 16) +
                              ", not a 32-bit number; such values are skipped");
        }
        // Numbers the console does not know (outside 0 to 9999) are ignored.
        if (p.status != zelp::PairStatus::Ok) continue;
        // The last argument is true for a change and false for a reply to the subscription.
        // Logging makes no such difference: selected variables are logged in both cases.
        table_.setValue(p.number, p.value, !reply);
        ++pairsApplied_;
        if (logging_ && table_.row(p.number).selected) log(p.number, p.value);
    }
}

void ConsoleReceiver::log(int number, int32_t value) {
    // Makes room before adding, so the queue never exceeds its limit. The count of dropped lines
    // is not reset by takeLog().
    if (log_.size() >= kPendingLogLines) {
        log_.pop_front();
        ++droppedLog_;
    }
    log_.push_back(logLine(number, value, table_.row(number).name));
}

// The swap hands over all lines uncopied and leaves the queue empty.
std::deque<std::string> ConsoleReceiver::takeLog() {
    std::deque<std::string> out;
    out.swap(log_);
    return out;
}

std::deque<std::string> ConsoleReceiver::takeEvents() {
    std::deque<std::string> out;
    out.swap(events_);
    return out;
}

}  // namespace kivo::console
