// kivo_boardsim: the KIVO board firmware on a simulated MCU, for tests.
//
//   kivo_boardsim --mcu atmega2560|atmega328p --firmware FILE.elf --port PATH [--reset-on-open]
//
// Runs the firmware at 16 MHz in simavr, never faster than real time, with UART0 on a
// pseudo-terminal in raw mode whose slave is published as the symbolic link PATH: the runtime
// opens PATH as a serial port. --reset-on-open restarts the MCU whenever a peer opens the port,
// as an Uno does when its port's DTR line rises.
//
// Control: one command per line on standard input, one answer line each on standard output,
// "ok ..." or "err <reason>", in the order of the commands. Before any command it prints
// "ready <pty slave path>". Pins are Arduino pin numbers; HEX is hexadecimal bytes, spaces
// allowed between bytes.
//
//   drive PIN 0|1              drive a digital pin low (a switch closed) or high   -> ok
//   adc PIN VALUE              analogue pin at VALUE/1023 of the 5 V reference      -> ok
//   MILLIVOLTS mv PIN MILLIVOLTS          analogue pin at MILLIVOLTS                           ->
//   ok level PIN                  the pin's level and drive -> ok 0|1 out|pullup|in turn PINA PINB
//   DETENTS RATE [STEPS]
//                              an encoder turned DETENTS detents (negative: counter-clockwise;
//                              clockwise = A changes first) at RATE detents per second of
//                              simulated time, STEPS quadrature steps per detent (1, 2 or 4,
//                              default 4); answered when the last step is made -> ok DETENTS
//   servo PIN                  the last complete high pulse -> ok MICROSECONDS PULSES
//                              (microseconds with one decimal; 0.0 0 before the first pulse)
//   max7219 DIN CLK CS CHIPS   a chain of CHIPS MAX7219 on those pins                -> ok
//   digits DIN                 the chain's registers -> ok CHIPS CHIP0 CHIP1 ..., each chip as
//                              G0G1G2G3G4G5G6G7:SHUTDOWN:INTENSITY:SCANLIMIT:DECODE:TEST, where
//                              Gk is the glyph DIGk shows: 0-9 - E H L P, _ blank, ? other
//   reset                      the MCU restarts (the firmware sends IDENT again)     -> ok
//   unplug                     the pty closes (the peer reads the end of the line) and the
//                              link goes                                             -> ok
//   plug                       a new pty behind the link                        -> ok SLAVEPATH
//   to-host HEX                bytes to the peer as if the board sent them          -> ok COUNT
//   to-board HEX               bytes into the board's UART as if the peer sent them -> ok COUNT
//   wait MS                    answered after MS milliseconds of simulated time      -> ok
//   cycles                     simulated cycles since the start                      -> ok COUNT
//   scan                       cycles in the scan-tick interrupt (Timer2 compare A) since the
//                              last scan command -> ok TICKS MEAN LONGEST
//   speed                      -> ok FACTOR REALTIME: simulated time per second of the harness's
//                              own running (how much faster than real time it could go), and
//                              simulated time per second of wall time (1.00 when it keeps up)
//   quit                       -> ok, and the harness ends (so does the end of standard input)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pty_link.h"
#include "simulated_board.h"

namespace kivo::boardsim {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

// One millisecond of simulated time between looks at the pty and the commands.
constexpr std::uint64_t kSlice = SimulatedBoard::kFrequency / 1000;

std::optional<long> number(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> hexBytes(const std::vector<std::string>& words,
                                                  std::size_t from) {
    std::string digits;
    for (std::size_t i = from; i < words.size(); ++i)
        digits += words[i];
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (ec != std::errc() || ptr != digits.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

class Harness {
public:
    Harness(std::unique_ptr<SimulatedBoard> board, std::string port, bool resetOnOpen, int out)
        : board_(std::move(board)), pty_(std::move(port)), resetOnOpen_(resetOnOpen), out_(out) {}

    int run() {
        std::string error;
        if (!pty_.open(error)) {
            std::fprintf(stderr, "kivo_boardsim: %s\n", error.c_str());
            return 1;
        }
        answer("ready " + pty_.slavePath());
        anchorWall_ = startWall_ = Clock::now();
        anchorCycles_ = board_->cycles();
        while (!quit_ && !stopRequested) {
            const auto before = Clock::now();
            const std::uint64_t cyclesBefore = board_->cycles();
            board_->run(kSlice);
            busy_ += Clock::now() - before;
            ran_ += board_->cycles() - cyclesBefore;
            if (board_->stopped() && !reportedStop_) {
                std::fprintf(stderr, "kivo_boardsim: the MCU stopped\n");
                reportedStop_ = true;
            }
            exchangeWithPeer();
            waitForRealTime();
            readCommands();
        }
        pty_.close();
        return 0;
    }

private:
    void answer(const std::string& line) {
        std::string text = line + "\n";
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(out_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void exchangeWithPeer() {
        bool opened = false;
        pty_.peerPresent(&opened);
        if (opened && resetOnOpen_) board_->reset();
        const std::vector<std::uint8_t> sent = board_->takeSent();
        if (!sent.empty()) pty_.write(sent.data(), sent.size());
        pty_.flush();
        std::uint8_t buffer[512];
        for (std::size_t n; (n = pty_.read(buffer, sizeof buffer)) > 0;)
            board_->receive(buffer, n);
    }

    // Sleeps (watching standard input and the pty) while simulated time is ahead of the wall
    // clock. When the harness falls behind by more than a few slices (a busy machine), it starts
    // counting again from now instead of racing to catch up.
    void waitForRealTime() {
        const auto wall = Clock::now() - anchorWall_;
        const double simulated =
            static_cast<double>(board_->cycles() - anchorCycles_) / SimulatedBoard::kFrequency;
        const double ahead = simulated - std::chrono::duration<double>(wall).count();
        if (ahead < -0.05) {
            anchorWall_ = Clock::now();
            anchorCycles_ = board_->cycles();
        }
        std::vector<pollfd> fds;
        if (!pending_ && inputOpen_) fds.push_back({0, POLLIN, 0});
        if (pty_.isOpen() && pty_.peerPresent()) fds.push_back({pty_.masterFd(), POLLIN, 0});
        timespec timeout{0, 0};
        if (ahead > 0) {
            timeout.tv_sec = static_cast<time_t>(ahead);
            timeout.tv_nsec = static_cast<long>((ahead - std::floor(ahead)) * 1e9);
        }
        ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }

    void readCommands() {
        while (inputOpen_) {
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen_ = false;
                break;
            }
            input_.append(buffer, static_cast<std::size_t>(n));
        }
        // A command whose answer waits for simulated time holds the later ones back, so that
        // answers keep the commands' order.
        while (!pending_ && !quit_) {
            const std::size_t end = input_.find('\n');
            if (end == std::string::npos) break;
            const std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            execute(line);
        }
        if (!inputOpen_ && !pending_ && input_.find('\n') == std::string::npos) quit_ = true;
    }

    void execute(const std::string& line) {
        std::istringstream stream(line);
        std::vector<std::string> w;
        for (std::string word; stream >> word;)
            w.push_back(word);
        if (w.empty()) return;
        std::string error;
        std::vector<long> n;
        for (std::size_t i = 1; i < w.size(); ++i)
            n.push_back(number(w[i]).value_or(LONG_MIN));
        auto args = [&](std::size_t count, std::size_t optional = 0) {
            if (w.size() - 1 < count || w.size() - 1 > count + optional) return false;
            for (std::size_t i = 0; i < count + optional && i < n.size(); ++i)
                if (n[i] == LONG_MIN) return false;
            return true;
        };
        const std::string& c = w[0];
        const auto pin = [&](std::size_t i) { return static_cast<int>(n[i]); };

        if (c == "drive" && args(2) && (n[1] == 0 || n[1] == 1)) {
            reply(board_->drive(pin(0), n[1] == 1, error), error);
        } else if (c == "adc" && args(2) && n[1] >= 0 && n[1] <= 1023) {
            // simavr converts millivolts * 1023 / reference, truncating: round up to land on it.
            const auto mv = static_cast<std::uint32_t>(
                (n[1] * SimulatedBoard::kMillivoltsReference + 1022) / 1023);
            reply(board_->setMillivolts(pin(0), mv, error), error, std::to_string(mv));
        } else if (c == "mv" && args(2) && n[1] >= 0) {
            reply(board_->setMillivolts(pin(0), static_cast<std::uint32_t>(n[1]), error), error);
        } else if (c == "level" && args(1)) {
            bool high = false;
            std::string mode;
            const bool ok = board_->level(pin(0), high, mode, error);
            reply(ok, error, std::string(high ? "1 " : "0 ") + mode);
        } else if (c == "turn" && w.size() >= 5 && w.size() <= 6 && n[0] != LONG_MIN &&
                   n[1] != LONG_MIN && n[2] != LONG_MIN) {
            const double rate = std::atof(w[4].c_str());
            const int steps = w.size() == 6 ? static_cast<int>(n[4]) : 4;
            const int detents = static_cast<int>(n[2]);
            pending_ = true;
            const bool started = board_->turn(
                pin(0), pin(1), detents, rate, steps,
                [this, detents] {
                    pending_ = false;
                    answer("ok " + std::to_string(detents));
                },
                error);
            if (!started) {
                pending_ = false;
                reply(false, error);
            }
        } else if (c == "servo" && args(1)) {
            std::uint64_t length = 0;
            std::uint64_t count = 0;
            char text[64];
            const bool ok = board_->pulse(pin(0), length, count, error);
            std::snprintf(text, sizeof text, "%.1f %" PRIu64,
                          static_cast<double>(length) * 1e6 / SimulatedBoard::kFrequency, count);
            reply(ok, error, text);
        } else if (c == "max7219" && args(4)) {
            reply(board_->attachMax7219(pin(0), pin(1), pin(2), pin(3), error), error);
        } else if (c == "digits" && args(1)) {
            const Max7219Chain* chain = board_->max7219(pin(0));
            if (!chain) {
                reply(false, "no chain on DIN pin " + w[1]);
            } else {
                std::string text = std::to_string(chain->chipCount());
                for (int k = 0; k < chain->chipCount(); ++k)
                    text += " " + chain->describe(k);
                reply(true, error, text);
            }
        } else if (c == "reset" && args(0)) {
            board_->reset();
            reply(true, error);
        } else if (c == "unplug" && args(0)) {
            pty_.close();
            reply(true, error);
        } else if (c == "plug" && args(0)) {
            const bool ok = pty_.isOpen() || pty_.open(error);
            const std::string path = pty_.slavePath();
            reply(ok, error, path);
        } else if ((c == "to-host" || c == "to-board") && w.size() >= 2) {
            const auto bytes = hexBytes(w, 1);
            if (!bytes) {
                reply(false, "expected hexadecimal bytes");
            } else {
                if (c == "to-host") {
                    pty_.peerPresent();
                    pty_.write(bytes->data(), bytes->size());
                } else {
                    board_->receive(bytes->data(), bytes->size());
                }
                reply(true, error, std::to_string(bytes->size()));
            }
        } else if (c == "wait" && args(1) && n[0] >= 0) {
            pending_ = true;
            board_->after(static_cast<std::uint64_t>(n[0]) * kSlice, [this] {
                pending_ = false;
                answer("ok");
            });
        } else if (c == "cycles" && args(0)) {
            reply(true, error, std::to_string(board_->cycles()));
        } else if (c == "scan" && args(0)) {
            const SimulatedBoard::ScanStats s = board_->takeScanStats();
            const std::uint64_t mean = s.ticks ? (s.total + s.ticks / 2) / s.ticks : 0;
            reply(true, error,
                  std::to_string(s.ticks) + " " + std::to_string(mean) + " " +
                      std::to_string(s.longest));
        } else if (c == "speed" && args(0)) {
            const double simulated = static_cast<double>(ran_) / SimulatedBoard::kFrequency;
            const double busy = std::chrono::duration<double>(busy_).count();
            const double wall = std::chrono::duration<double>(Clock::now() - startWall_).count();
            char text[64];
            std::snprintf(text, sizeof text, "%.2f %.2f", busy > 0 ? simulated / busy : 0.0,
                          wall > 0 ? simulated / wall : 0.0);
            reply(true, error, text);
        } else if (c == "quit" && args(0)) {
            reply(true, error);
            quit_ = true;
        } else {
            reply(false, "cannot read: " + line);
        }
    }

    void reply(bool ok, const std::string& error, const std::string& text = {}) {
        if (ok)
            answer(text.empty() ? "ok" : "ok " + text);
        else
            answer("err " + error);
    }

    std::unique_ptr<SimulatedBoard> board_;
    PtyLink pty_;
    bool resetOnOpen_;
    int out_;
    bool quit_ = false;
    bool pending_ = false;
    bool inputOpen_ = true;
    bool reportedStop_ = false;
    std::string input_;
    Clock::time_point startWall_;
    Clock::time_point anchorWall_;
    std::uint64_t anchorCycles_ = 0;
    Clock::duration busy_{};
    std::uint64_t ran_ = 0;
};

int usage() {
    std::fprintf(stderr,
                 "usage: kivo_boardsim --mcu atmega2560|atmega328p --firmware FILE.elf "
                 "--port PATH [--reset-on-open]\n");
    return 2;
}

}  // namespace
}  // namespace kivo::boardsim

int main(int argc, char** argv) {
    using namespace kivo::boardsim;
    std::string mcu;
    std::string firmware;
    std::string port;
    bool resetOnOpen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reset-on-open") {
            resetOnOpen = true;
        } else if (i + 1 < argc && arg == "--mcu") {
            mcu = argv[++i];
        } else if (i + 1 < argc && arg == "--firmware") {
            firmware = argv[++i];
        } else if (i + 1 < argc && arg == "--port") {
            port = argv[++i];
        } else {
            return usage();
        }
    }
    if (mcu.empty() || firmware.empty() || port.empty()) return usage();

    // The answers get their own descriptor; anything a library prints goes to standard error.
    const int out = ::dup(1);
    ::dup2(2, 1);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, onSignal);
    ::signal(SIGINT, onSignal);

    std::string error;
    std::unique_ptr<SimulatedBoard> board = SimulatedBoard::load(mcu, firmware, error);
    if (!board) {
        std::fprintf(stderr, "kivo_boardsim: %s\n", error.c_str());
        return 1;
    }
    Harness harness(std::move(board), port, resetOnOpen, out);
    return harness.run();
}
