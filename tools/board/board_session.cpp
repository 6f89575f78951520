/*
 * Turns a serial port into a request-and-answer conversation with a board. Requests go out through
 * send(); await() picks the answer out of the messages that receive() reads, and leaves the others
 * in kept_, where the next receive() finds them first. identify() has to succeed before the other
 * requests, since it also settles the speed, and each speed it tries starts with an empty reader
 * and an empty kept_.
 */
#include "tools/board/board_session.h"

#include <poll.h>

#include <array>

namespace kivo::board_tool {

namespace kb = kivo_board;
using namespace devices::boards;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::unique_ptr<BoardSession> BoardSession::open(const std::string& port, std::string& error) {
    auto p = serial::SerialPort::open(port, kSlowBaud, error);
    if (!p) return nullptr;
    return std::unique_ptr<BoardSession>(new BoardSession(std::move(p)));
}

bool BoardSession::send(const Frame& frame) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + milliseconds(1000);
    // The one-second deadline covers the whole frame, however many writes it takes: if 6 of 10
    // bytes go out, the next round writes the other 4. It is tested only after a partial write, so
    // at least one write is tried.
    while (done < frame.size()) {
        const std::ptrdiff_t n = port_->write(std::span(frame).subspan(done));
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
        if (done < frame.size()) {
            if (Clock::now() > deadline) return false;
            pollfd p{port_->fd(), POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }
    return true;
}

std::vector<Message> BoardSession::receive(milliseconds timeout, bool& ended) {
    ended = false;
    std::vector<Message> out;
    // Messages that await() set aside come first; when there are some, the loop is skipped and the
    // port is not read.
    out.swap(kept_);
    const auto deadline = Clock::now() + timeout;
    while (out.empty()) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{port_->fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::array<std::uint8_t, 512> buffer{};
        // Reads until nothing is left, so a burst comes back in one call. A half-received frame
        // yields no message yet, and the outer loop then waits for the rest.
        for (;;) {
            const auto r = port_->read(buffer);
            if (r.status == serial::SerialPort::Status::Ended) {
                ended = true;
                return out;
            }
            if (r.status == serial::SerialPort::Status::Nothing) break;
            for (Message& m : reader_.put(std::span(buffer).first(r.size)))
                out.push_back(std::move(m));
        }
    }
    return out;
}

std::optional<Message> BoardSession::await(std::uint8_t code, milliseconds timeout, bool& ended) {
    const auto deadline = Clock::now() + timeout;
    // Goes back to kept_ only after the loop; put back sooner, receive() would hand the same
    // messages out again at once instead of waiting for new ones. Waiting for IDENT in the
    // sequence input, IDENT, input leaves both inputs in kept_, in order.
    std::vector<Message> others;
    std::optional<Message> found;
    while (!found) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        for (Message& m : receive(left, ended)) {
            if (!found && m.code == code) {
                found = std::move(m);
            } else {
                others.push_back(std::move(m));
            }
        }
        if (ended) break;
    }
    kept_.insert(kept_.begin(), others.begin(), others.end());
    return found;
}

std::optional<Ident> BoardSession::identify(int baud, milliseconds wait, std::string& error) {
    const std::vector<int> bauds =
        baud != 0 ? std::vector<int>{baud} : std::vector<int>{kSlowBaud, kFastBaud};
    for (int b : bauds) {
        if (b != port_->baud() && !port_->setBaud(b, error)) return std::nullopt;
        // Bytes and messages from the previous speed must not count as an answer at this one.
        reader_.reset();
        kept_.clear();
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            if (!send(helloFrame())) {
                error = "the line does not take what is written to it";
                return std::nullopt;
            }
            bool ended = false;
            if (auto m = await(kb::kIdent, milliseconds(250), ended)) {
                if (auto ident = decodeIdent(m->payload)) return ident;
            }
            if (ended) {
                error = "the line ended (unplugged?)";
                return std::nullopt;
            }
        }
    }
    error = "no board firmware answered at ";
    for (std::size_t i = 0; i < bauds.size(); ++i)
        error += (i > 0 ? " or " : "") + std::to_string(bauds[i]);
    error += " baud";
    return std::nullopt;
}

bool BoardSession::configure(const BoardFile& file, std::string& error) {
    // The items go out in file order because the board names a refused item by its position, which
    // is looked up in file.items below. After a failed send the && holds back the remaining
    // frames.
    bool ok = send(configClearFrame());
    for (const BoardItem& item : file.items)
        ok = ok && send(configItemFrame(item));
    ok = ok && send(configEndFrame());
    if (!ok) {
        error = "the line does not take the configuration";
        return false;
    }
    bool ended = false;
    const auto m = await(kb::kConfigDone, milliseconds(3000), ended);
    const auto done = m ? decodeConfigDone(m->payload) : std::nullopt;
    if (!done) {
        error =
            ended ? "the line ended (unplugged?)" : "the board did not answer the configuration";
        return false;
    }
    if (done->status == kb::kConfigOk) return true;
    error = file.path;
    // A position outside the items leaves only the path and the reason in the message.
    if (done->item < file.items.size()) {
        const BoardItem& it = file.items[done->item];
        error += ", line " + std::to_string(it.line) + ", pin " + file.kind->pinText(it.pins[0]);
    }
    error += ": the board refused it: " + std::string(configStatusText(done->status));
    return false;
}

std::optional<Ident> BoardSession::setSerial(std::uint16_t serial, std::string& error) {
    if (!send(setSerialFrame(serial))) {
        error = "the line does not take what is written to it";
        return std::nullopt;
    }
    bool ended = false;
    const auto m = await(kb::kIdent, milliseconds(2000), ended);
    if (auto ident = m ? decodeIdent(m->payload) : std::nullopt) return ident;
    error = ended ? "the line ended (unplugged?)" : "the board did not answer";
    return std::nullopt;
}

}  // namespace kivo::board_tool
