// The runtime's link to one board on one serial port: the search for the board (HELLO every
// 250 ms at 115200 baud for 3 s, then at 1000000), the checks of its IDENT (protocol version,
// firmware major, a board file with its serial number and its board kind), its configuration
// (CONFIG_CLEAR, the items of the board file, CONFIG_END, CONFIG_DONE), and then the board as an
// expansion card of the device layer: INPUT, ANALOG and ENCODER messages go to its c_exp, and
// the outputs, digits and servos the script sets go to the board.
//
// No file descriptor and no clock here: bytes leave through a BoardLine, arrive through
// received(), and every call carries the time, so tests drive the link with a fake clock. The
// Qt edge (board_part.h) owns the port and calls these on the main thread.
//
// Threads. Everything runs on the main thread except the BoardPort calls (setOutput, setDigit,
// setServo), which set-variable makes on any thread with the variable lock held: they record
// the value in the board's BoardState under its own small mutex and ask for a flush() through
// the wake function, which must only post work to the main thread. The link takes the device
// layer's locks only through the layer's own calls, never while holding the state's mutex.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/log_text.h"
#include "devices/boards/board_file.h"
#include "devices/boards/board_port.h"
#include "devices/boards/board_protocol.h"

namespace kivo::devices {
class DeviceLayer;
class c_device;
}  // namespace kivo::devices

namespace kivo::devices::boards {

using Clock = std::chrono::steady_clock;

inline constexpr auto kHelloInterval = std::chrono::milliseconds(250);
inline constexpr auto kIdentWait = std::chrono::seconds(3);   // per speed
inline constexpr auto kConfigWait = std::chrono::seconds(3);  // for CONFIG_DONE

// What the script last set on one board (the outputs, digits and servos of its board file) and
// what of it the board has been sent. Outlives the board's lines: a board plugged in again or
// restarted gets all of it again. Thread-safe.
class BoardState {
public:
    explicit BoardState(const BoardFile& file);

    // Any thread. True when the board must be sent something new; numbers the board file does
    // not name are ignored.
    bool setOutput(int output, int value);
    bool setDigit(int digit, int code);
    bool setServo(int servo, int position);

    struct Changes {
        std::vector<OutputSetting> outputs;
        std::vector<DigitSetting> digits;
        std::vector<ServoSetting> servos;
        bool empty() const { return outputs.empty() && digits.empty() && servos.empty(); }
    };
    // Main thread: what the board has not been sent yet, now counted as sent. With `all`,
    // everything: every output and digit, and the servos the script has set.
    Changes take(bool all);

private:
    struct Entry {
        int wanted = -1;  // -1: nothing to send (a servo the script has not set)
        int sent = -1;
    };
    static bool set(std::map<int, Entry>& entries, int number, int value);

    std::mutex mutex_;
    std::map<int, Entry> outputs_;
    std::map<int, Entry> digits_;
    std::map<int, Entry> servos_;
};

// The board files of the boards folder with, per file, its BoardState and the port that uses
// that board now. Main thread (the states are thread-safe).
class BoardCatalog {
public:
    BoardCatalog() = default;
    explicit BoardCatalog(BoardFolder folder);

    const BoardFile* file(int serial) const;
    BoardState* state(int serial);
    // Takes the board for `port`; false (with the port that has it) when another port has it.
    bool claim(int serial, const std::string& port, std::string& holder);
    void release(int serial, const std::string& port);
    const BoardFolder& folder() const { return folder_; }

private:
    BoardFolder folder_;
    std::map<int, std::unique_ptr<BoardState>> states_;
    std::map<int, std::string> claims_;
};

// The serial line of one port, as the link uses it (main thread).
class BoardLine {
public:
    virtual ~BoardLine() = default;
    // Changes the line's speed; false with the reason.
    virtual bool setBaud(int baud, std::string& error) = 0;
    // Queues bytes for the line and returns at once.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    // False while the line still holds much unsent output: the script's changes then wait (and
    // merge) in the BoardState instead of piling up.
    virtual bool ready() const { return true; }
};

class BoardLink : public BoardPort {
public:
    enum class Phase {
        Closed,       // no line
        Searching,    // HELLO until IDENT
        Configuring,  // configuration sent, waiting for CONFIG_DONE
        Running,      // a card of the device layer
        Refused,      // not used until its port comes again; the edge closes the line
    };

    // port names the port in log lines ("/dev/ttyACM0"); log may be nullptr.
    BoardLink(std::string port, DeviceLayer& layer, BoardCatalog& catalog, LogSink* log);
    ~BoardLink() override;
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    // Called (any thread) when flush() has work; it must only post that work to the main thread.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // --- main thread -------------------------------------------------------------------------
    // The line was opened: the search for the board begins.
    void start(BoardLine& line, Clock::time_point now);
    // Bytes read from the line.
    void received(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // HELLO, time-outs and the bad-frame count; call it every 50 ms or so.
    void timer(Clock::time_point now);
    // Sends what the script changed since the last flush.
    void flush();
    // The line ended (read error, hang-up: unplugged) or the port went away; the board's card
    // is removed. The link keeps what it learnt of the port for its return.
    void lineEnded();

    Phase phase() const { return phase_; }
    const std::string& port() const { return port_; }
    int baud() const { return baud_; }
    int serial() const { return serial_; }  // -1 before IDENT
    std::uint32_t badFrames() const { return reader_.badFrames(); }
    // The card of the board while it runs, else nullptr.
    c_device* device() const { return device_; }

    // --- BoardPort: any thread, variable lock held -------------------------------------------
    void setOutput(int output, int value) override;
    void setDigit(int digit, int code) override;
    void setServo(int servo, int position) override;

private:
    void beginSearch(Clock::time_point now);
    bool useBaud(int baud);
    void send(const Frame& frame);
    void handle(const Message& m, Clock::time_point now);
    void identified(const Ident& ident, Clock::time_point now);
    void sendConfiguration(Clock::time_point now);
    void configured(const ConfigDone& done);
    void sendState(bool all);
    void inputChanged(const InputChange& change);
    void analogChanged(const AnalogReading& reading);
    void refuse(const std::string& why);
    // Removes the card and lets go of the board (its state and its claim).
    void dropBoard();
    void log(const std::string& line);
    void wakeIfChanged(bool changed);

    std::string port_;
    DeviceLayer& layer_;
    BoardCatalog& catalog_;
    LogSink* log_;
    std::function<void()> wake_;

    BoardLine* line_ = nullptr;
    Phase phase_ = Phase::Closed;
    MessageReader reader_;
    std::array<int, 2> bauds_{kSlowBaud, kFastBaud};
    std::size_t baudIndex_ = 0;
    int baud_ = 0;
    Clock::time_point deadline_{};
    Clock::time_point nextHello_{};

    int serial_ = -1;       // the board on the line now
    int knownSerial_ = -1;  // the last board seen on this port
    const BoardFile* file_ = nullptr;
    std::atomic<BoardState*> state_{nullptr};
    std::atomic<bool> wakePending_{false};
    c_device* device_ = nullptr;
    // The nine-bit groups of the board's inputs as its card has them.
    std::array<std::uint16_t, 32> groups_{};

    LogThrottle texts_{5, std::chrono::minutes(1)};
    bool quietEnd_ = false;  // an end of the line before any board was logged already
    std::uint32_t badFramesLogged_ = 0;
    Clock::time_point nextBadFrameLog_{};
};

}  // namespace kivo::devices::boards
