// The test side of a simulated board: kivo_boardsim started with an argument list (posix_spawn,
// no shell), its control commands, and a serial peer on its pseudo-terminal that speaks the
// frames of board_frame.h, as the runtime does.
//
// Everything runs on the test's thread; waits poll the pipes and the terminal with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/board/kivo_board/board_frame.h"

extern char** environ;

namespace kivo::test {

using namespace std::chrono_literals;

// Where the build put the harness and the firmware; empty when it could not build them.
inline std::string boardsimPath() {
    return KIVO_BOARDSIM;
}
inline std::string firmwarePath(const std::string& file) {
    const std::string dir = KIVO_FIRMWARE_DIR;
    return dir.empty() ? std::string() : dir + "/" + file;
}
// Why the simulated-board tests cannot run here, or empty when they can.
inline std::string boardsimMissing(const std::string& elf) {
    if (boardsimPath().empty() || !std::filesystem::exists(boardsimPath()))
        return "kivo_boardsim was not built (simavr missing: scripts/deps.sh installs it)";
    if (firmwarePath(elf).empty() || !std::filesystem::exists(firmwarePath(elf)))
        return "the firmware was not built (avr-gcc missing: scripts/deps.sh installs it)";
    return {};
}

// A private folder for the port's link, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-board-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Frame {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> payload;
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(payload.at(at) | (payload.at(at + 1) << 8));
    }
};

// The runtime's end of the serial line: the pty slave opened through the link, raw, and the
// frames read from it.
class SerialPeer {
public:
    ~SerialPeer() { close(); }

    bool open(const std::string& path) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(fd_, TCSANOW, &tio);
        decoder_.reset();
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const { return fd_ >= 0; }

    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    static std::vector<std::uint8_t> frameBytes(std::uint8_t code,
                                                const std::vector<std::uint8_t>& payload = {}) {
        std::uint8_t out[kivo_board::kMaxEncoded + 2];
        const std::size_t n = kivo_board::encodeFrame(code, payload.data(), payload.size(), out);
        return {out, out + n};
    }
    void send(std::uint8_t code, const std::vector<std::uint8_t>& payload = {}) {
        sendRaw(frameBytes(code, payload));
    }

    // Every frame received so far, in order.
    const std::vector<Frame>& frames() const { return frames_; }
    std::size_t mark() const { return frames_.size(); }
    // Reads for at most `timeout`; true when the line ended (the board was unplugged).
    bool pump(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        std::uint8_t buffer[1024];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return (p.revents & (POLLHUP | POLLERR)) != 0 || n == 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (decoder_.put(buffer[i])) {
                Frame f;
                f.code = decoder_.code();
                f.payload.assign(decoder_.payload(), decoder_.payload() + decoder_.size());
                frames_.push_back(std::move(f));
            }
        }
        return false;
    }
    // The first frame from index `from` on that `match` accepts, waiting up to `timeout`.
    std::optional<Frame> waitFor(const std::function<bool(const Frame&)>& match,
                                 std::size_t from = 0, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::size_t i = from;
        while (true) {
            for (; i < frames_.size(); ++i)
                if (match(frames_[i])) return frames_[i];
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (pump(std::min(left, std::chrono::milliseconds(50)))) return std::nullopt;
        }
    }
    std::optional<Frame> waitForCode(std::uint8_t code, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = 10s) {
        return waitFor([code](const Frame& f) { return f.code == code; }, from, timeout);
    }
    // Reads whatever arrives within `time`.
    void drain(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
            if (pump(10ms)) return;
    }
    std::uint32_t badFrames() const { return decoder_.badFrames(); }

private:
    int fd_ = -1;
    kivo_board::FrameDecoder decoder_;
    std::vector<Frame> frames_;
};

// kivo_boardsim running one firmware, its port's link in a private folder.
class BoardSim {
public:
    BoardSim(const std::string& mcu, const std::string& elf, bool resetOnOpen = false)
        : port_(dir_.path() + "/board") {
        std::vector<std::string> args = {boardsimPath(),    "--mcu",  mcu,  "--firmware",
                                         firmwarePath(elf), "--port", port_};
        if (resetOnOpen) args.push_back("--reset-on-open");
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        ready_ = readLine(20s).rfind("ready ", 0) == 0;
    }
    ~BoardSim() {
        if (toSim_ >= 0) ::close(toSim_);
        if (pid_ > 0) {
            // Closing its input ends it; a harness that hangs is killed.
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                ::usleep(20000);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (fromSim_ >= 0) ::close(fromSim_);
    }
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    bool ready() const { return ready_; }
    const std::string& port() const { return port_; }

    // One command and its answer line ("ok ..." or "err ..."); "" when none came in time.
    std::string command(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        const std::string text = line + "\n";
        if (::write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        return readLine(timeout);
    }
    // Several commands in one write, so that the harness runs them at the same simulated
    // moment (a `wait` among them holds the later ones back by its simulated time); their
    // answers.
    std::vector<std::string> script(const std::vector<std::string>& lines,
                                    std::chrono::milliseconds timeout = 30s) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        std::vector<std::string> answers;
        if (::write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return answers;
        for (std::size_t i = 0; i < lines.size(); ++i)
            answers.push_back(readLine(timeout));
        return answers;
    }
    // The answer's words, "ok" first; empty when the command failed.
    std::vector<std::string> ok(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        std::istringstream answer(command(line, timeout));
        std::vector<std::string> words;
        std::string word;
        if (!(answer >> word) || word != "ok") return {};
        words.push_back(word);
        while (answer >> word)
            words.push_back(word);
        return words;
    }

private:
    std::string readLine(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const std::size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fromSim_ < 0) return {};
            pollfd p{fromSim_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t n = ::read(fromSim_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    TempDir dir_;
    std::string port_;
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    bool ready_ = false;
    std::string buffer_;
};

// The boards the tests run on, with pins for each role that suit the board.
struct BoardCase {
    std::string name;
    std::string mcu;
    std::string elf;
    std::uint8_t kind;
    std::uint8_t switchPin;
    std::uint8_t switchPin2;
    std::uint8_t encoderA;  // pin-change pins
    std::uint8_t encoderB;
    std::uint8_t outputPin;
    std::uint8_t analogPin;  // A0
    std::uint8_t servoPin;
    std::uint8_t din;
    std::uint8_t clk;
    std::uint8_t cs;
    std::uint8_t noSuchPin;     // one past the last pin
    std::uint8_t notAnalogPin;  // a digital pin without ADC
    std::uint8_t noPcintPin;    // a digital pin without pin-change interrupt
};

inline void PrintTo(const BoardCase& board, std::ostream* out) {
    *out << board.name;
}

inline const std::vector<BoardCase>& boardCases() {
    static const std::vector<BoardCase> cases = {
        {"Mega2560", "atmega2560", "kivo_board_mega2560.elf", kivo_board::kKindMega2560, 22, 23, 10,
         11, 30, 54, 9, 40, 41, 42, 70, 5, 22},
        {"Uno", "atmega328p", "kivo_board_uno.elf", kivo_board::kKindUno, 4, 5, 8, 9, 7, 14, 6, 10,
         11, 12, 22, 3, 20},
    };
    return cases;
}

inline std::vector<std::uint8_t> u16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}
inline std::vector<std::uint8_t> item(std::uint8_t kind, std::vector<std::uint8_t> fields) {
    fields.insert(fields.begin(), kind);
    return fields;
}
inline std::vector<std::uint8_t> switchItem(std::uint8_t pin, std::uint16_t input) {
    auto n = u16(input);
    return item(kivo_board::kItemSwitch, {pin, n[0], n[1]});
}
inline std::vector<std::uint8_t> encoderItem(std::uint8_t a, std::uint8_t b, std::uint16_t first,
                                             std::uint8_t perDetent) {
    auto n = u16(first);
    return item(kivo_board::kItemEncoder, {a, b, n[0], n[1], perDetent});
}
inline std::vector<std::uint8_t> outputItem(std::uint8_t pin, std::uint16_t output, bool inverted) {
    auto n = u16(output);
    return item(kivo_board::kItemOutput, {pin, n[0], n[1], static_cast<std::uint8_t>(inverted)});
}
inline std::vector<std::uint8_t> analogItem(std::uint8_t pin, std::uint8_t channel) {
    return item(kivo_board::kItemAnalog, {pin, channel});
}
inline std::vector<std::uint8_t> servoItem(std::uint8_t pin, std::uint8_t servo,
                                           std::uint16_t shortest, std::uint16_t longest) {
    auto s = u16(shortest);
    auto l = u16(longest);
    return item(kivo_board::kItemServo, {pin, servo, s[0], s[1], l[0], l[1]});
}
inline std::vector<std::uint8_t> displayItem(std::uint8_t din, std::uint8_t clk, std::uint8_t cs,
                                             std::uint8_t chips, std::uint16_t first,
                                             std::uint8_t intensity) {
    auto f = u16(first);
    return item(kivo_board::kItemDisplay, {din, clk, cs, chips, f[0], f[1], intensity});
}

// A harness with the board's port open and an IDENT seen. Like the runtime, it repeats HELLO
// every 250 ms: bytes that arrive while the firmware is still starting are lost.
class ConnectedBoard {
public:
    explicit ConnectedBoard(const BoardCase& board, const std::string& elf = {})
        : sim(board.mcu, elf.empty() ? board.elf : elf) {
        if (sim.ready() && peer.open(sim.port())) connected_ = hello().has_value();
        // The IDENT the firmware sent when it started may come after the one that answered, or
        // answers to earlier HELLOs: none of them is left for the test to mistake for its own.
        if (connected_) peer.drain(100ms);
    }
    bool connected() const { return connected_; }

    // HELLO until an IDENT answers; that IDENT.
    std::optional<Frame> hello(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::size_t from = peer.mark();
            peer.send(kivo_board::kHello);
            if (auto ident = peer.waitForCode(kivo_board::kIdent, from, 250ms)) return ident;
        }
        return std::nullopt;
    }

    // CONFIG_CLEAR, the items, CONFIG_END; returns the CONFIG_DONE frame.
    std::optional<Frame> configure(const std::vector<std::vector<std::uint8_t>>& items) {
        const std::size_t from = peer.mark();
        peer.send(kivo_board::kConfigClear);
        for (const auto& i : items)
            peer.send(kivo_board::kConfigItem, i);
        peer.send(kivo_board::kConfigEnd);
        return peer.waitForCode(kivo_board::kConfigDone, from);
    }

    BoardSim sim;
    SerialPeer peer;

private:
    bool connected_ = false;
};

}  // namespace kivo::test
