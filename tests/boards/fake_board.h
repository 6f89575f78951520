// A scripted board for the tests of the board link: the master end of a real pseudo-terminal
// whose slave the runtime opens as the board's serial port, and a thread that answers on it as
// the board firmware does (IDENT to HELLO, CONFIG_DONE and the states of its switches and
// analogue inputs to CONFIG_END) and records every message the runtime sends, with the speed the
// runtime had set on the line. The real firmware is tested elsewhere; this one only speaks the
// protocol, with the shared codec.
//
// The test thread calls everything; the answering thread only reads the master and answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/boards/board_protocol.h"

namespace kivo::boards_test {

using devices::boards::Frame;
using devices::boards::Ident;
using devices::boards::Message;
namespace kb = kivo_board;

// One message the runtime sent, with the line's speed when the board read it.
struct Received {
    Message message;
    int baud = 0;
};

class FakeBoard {
public:
    explicit FakeBoard(Ident ident = {}) : ident_(ident) {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
        slavePath_ = name;
        // The slave stays open here as well, so that the master never reads the hang-up of a
        // runtime that closes and opens the port again.
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeBoard() { hangUp(); }
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return slavePath_; }

    // --- how the board answers ---------------------------------------------------------------
    // Answers HELLO only while the runtime's line runs at this speed (0: at any).
    void answerAt(int baud) { answerBaud_ = baud; }
    // The status and item index of the next CONFIG_DONE (ok by default).
    void configAnswer(std::uint8_t status, std::uint8_t item) {
        std::lock_guard lock(mutex_);
        doneStatus_ = status;
        doneItem_ = item;
    }
    void setSwitch(int input, bool closed) {
        std::lock_guard lock(mutex_);
        switches_[input] = closed;
    }

    // --- what the board sends ----------------------------------------------------------------
    void send(const Frame& frame) { write(frame); }
    void sendBytes(const std::vector<std::uint8_t>& bytes) { write(bytes); }
    // The board starts again: not configured, and it says so with an unprompted IDENT.
    void restart() {
        configured_ = false;
        write(identFrame());
    }
    // The board goes away: the runtime's next read ends.
    void hangUp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
        slave_ = master_ = -1;
    }

    // --- what the board got ------------------------------------------------------------------
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Message> messages(std::uint8_t code) const {
        std::vector<Message> out;
        for (const Received& r : received()) {
            if (r.message.code == code) out.push_back(r.message);
        }
        return out;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }
    bool configured() const { return configured_; }
    // Waits (up to `ms`) until `done` holds for what the board got.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done, int ms = 3000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return done(received_); });
    }
    bool waitForCount(std::uint8_t code, std::size_t count, int ms = 3000) {
        return waitFor(
            [&](const std::vector<Received>& all) {
                std::size_t n = 0;
                for (const Received& r : all)
                    n += r.message.code == code ? 1 : 0;
                return n >= count;
            },
            ms);
    }
    // The speed the runtime has set on its end of the line.
    int lineBaud() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return 0;
        switch (::cfgetospeed(&t)) {
            case B115200:
                return 115200;
            case B1000000:
                return 1000000;
            default:
                return -1;
        }
    }

private:
    Frame identFrame() const {
        Ident i = ident_;
        i.configured = configured_;
        return devices::boards::identFrame(i);
    }

    void write(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(writeMutex_);
        std::size_t at = 0;
        while (at < bytes.size() && master_ >= 0) {
            const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    }

    void run() {
        std::uint8_t buffer[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                ::usleep(5000);
                continue;
            }
            const int baud = lineBaud();
            for (const Message& m : reader_.put(std::span(buffer, static_cast<std::size_t>(n)))) {
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back({m, baud});
                }
                answer(m, baud);
                changed_.notify_all();
            }
        }
    }

    void answer(const Message& m, int baud) {
        switch (m.code) {
            case kb::kHello:
                if (answerBaud_ == 0 || answerBaud_ == baud) write(identFrame());
                return;
            case kb::kConfigClear:
                configured_ = false;
                items_.clear();
                return;
            case kb::kConfigItem:
                if (auto item = devices::boards::decodeConfigItem(m.payload))
                    items_.push_back(*item);
                return;
            case kb::kConfigEnd: {
                std::uint8_t status = 0;
                std::uint8_t item = 0;
                std::map<int, bool> switches;
                {
                    std::lock_guard lock(mutex_);
                    status = doneStatus_;
                    item = doneItem_;
                    switches = switches_;
                }
                write(devices::boards::configDoneFrame({status, item}));
                if (status != kb::kConfigOk) return;
                configured_ = true;
                // Then the state of every switch and analogue input, as the firmware sends them.
                for (const devices::boards::BoardItem& it : items_) {
                    if (it.kind == devices::boards::ItemKind::Switch) {
                        write(devices::boards::inputFrame(
                            {static_cast<std::uint16_t>(it.number), switches[it.number]}));
                    } else if (it.kind == devices::boards::ItemKind::Analog) {
                        write(devices::boards::analogFrame(
                            {static_cast<std::uint8_t>(it.number), 512}));
                    }
                }
                return;
            }
            default:
                return;
        }
    }

    Ident ident_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> configured_{false};
    std::atomic<int> answerBaud_{0};
    devices::boards::MessageReader reader_;
    std::vector<devices::boards::BoardItem> items_;  // the answering thread's

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::map<int, bool> switches_;
    std::uint8_t doneStatus_ = kb::kConfigOk;
    std::uint8_t doneItem_ = 0;

    std::mutex writeMutex_;
};

}  // namespace kivo::boards_test
