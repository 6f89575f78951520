#include "devices/boards/board_part.h"

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <filesystem>

#include "devices/device_layer.h"
#include "platform/serial/serial_port.h"
#include "runtime/settings.h"

namespace kivo::boards {

using devices::boards::BoardLink;
using devices::boards::Clock;

namespace {

// A line that has not taken this much of what it was given holds back the script's changes
// (they merge in the board's state); past the hard limit bytes are dropped.
constexpr std::size_t kReadyBytes = 1024;
constexpr std::size_t kMostUnsent = 64 * 1024;

std::string canonical(const std::string& path) {
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace

// One watched path: its link (kept while the path is watched, so that it remembers its board
// across unplugging), and while the port is open, the port with its notifiers and what the
// line has not taken yet.
struct BoardPart::Port : public devices::boards::BoardLine {
    Port(BoardPart& owner, std::string path_, devices::DeviceLayer& layer,
         devices::boards::BoardCatalog& catalog, LogSink* log)
        : part(owner), path(std::move(path_)), link(path, layer, catalog, log) {}

    bool setBaud(int baud, std::string& error) override {
        unsent.clear();  // the line drops what it holds at a change of speed as well
        return serial != nullptr && serial->setBaud(baud, error);
    }
    void send(std::span<const std::uint8_t> bytes) override {
        if (serial == nullptr) return;
        if (unsent.size() + bytes.size() > kMostUnsent) return;
        unsent.insert(unsent.end(), bytes.begin(), bytes.end());
        part.writePending(*this);
    }
    bool ready() const override { return unsent.size() < kReadyBytes; }

    BoardPart& part;
    std::string path;
    BoardLink link;
    std::unique_ptr<serial::SerialPort> serial;
    // Children of the part, deleted later: a notifier may be the one whose signal is running.
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    std::vector<std::uint8_t> unsent;
    std::string target;      // the file the path led to when it was opened
    bool ending = false;     // the line ended during a write; handled from the event loop
    std::string refusedWhy;  // the last reason it could not be opened, logged once
    // The line ended while the watcher still sees the path: the board may have gone and come
    // back between two looks, so the port is tried again every second while the path is there.
    bool retry = false;
    Clock::time_point nextRetry{};
};

BoardPart::BoardPart(devices::DeviceLayer& layer, LogSink* log) : layer_(layer), log_(log) {
    timer_.setInterval(kTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { timerStep(); });
}

BoardPart::~BoardPart() {
    closeAll();
}

void BoardPart::log(const std::string& line) {
    if (log_ != nullptr) log_->log(line);
}

void BoardPart::initialise(RuntimeContext& ctx) {
    closeAll();
    const Settings& s = ctx.settings();
    if (s.zelcardDisable) return;
    const std::string folder = devices::boards::boardFolderFor(s.fileName);
    devices::boards::BoardFolder files = devices::boards::loadBoardFolder(folder);
    for (const devices::boards::BoardFileError& e : files.errors)
        log("Board file " + e.text());
    const std::vector<std::string> polled = serial::splitPortList(s.boardPorts);
    if (files.files.empty()) {
        if (!polled.empty()) {
            log("Boards: BOARD_PORTS names ports, but " + folder +
                " holds no usable board file; no port is opened");
        }
        return;
    }
    catalog_ = devices::boards::BoardCatalog(std::move(files));
    log("Boards: " + std::to_string(catalog_.folder().files.size()) + " board file(s) in " +
        folder + "; watching " + (s.boardScan != 0 ? "/dev/ttyACM*, /dev/ttyUSB*" : "") +
        (s.boardScan != 0 && !polled.empty() ? " and " : "") +
        (polled.empty() ? "" : "BOARD_PORTS (" + std::to_string(polled.size()) + ")") +
        (s.boardScan == 0 && polled.empty() ? "no port (BOARD_SCAN=0, no BOARD_PORTS)" : ""));
    holdUntil_ = Clock::now() + kLongestHold;
    timer_.start();
    std::string problem;
    watcher_.start(serial::PortWatchOptions{s.boardScan != 0, polled}, *this, problem);
    if (!problem.empty()) log("Boards: " + problem);
}

bool BoardPart::holdsStart() const {
    if (Clock::now() >= holdUntil_) return false;
    return std::any_of(ports_.begin(), ports_.end(), [](const auto& p) {
        const BoardLink::Phase phase = p.second->link.phase();
        return phase == BoardLink::Phase::Searching || phase == BoardLink::Phase::Configuring;
    });
}

void BoardPart::stop(RuntimeContext&) {
    closeAll();
}

void BoardPart::shutdown(RuntimeContext&) {
    closeAll();
}

void BoardPart::closeAll() {
    watcher_.stop();
    timer_.stop();
    holdUntil_ = {};
    for (auto& [path, port] : ports_)
        close(*port);
    // The links remove their cards as they go, before the catalog they refer to.
    ports_.clear();
    catalog_ = devices::boards::BoardCatalog();
}

const BoardLink* BoardPart::link(const std::string& path) const {
    const auto it = ports_.find(path);
    return it == ports_.end() ? nullptr : &it->second->link;
}

// --- ports -----------------------------------------------------------------------------------

void BoardPart::portAppeared(const std::string& path) {
    auto it = ports_.find(path);
    if (it == ports_.end()) {
        it =
            ports_.emplace(path, std::make_unique<Port>(*this, path, layer_, catalog_, log_)).first;
        it->second->link.setWake([this, path] {
            QMetaObject::invokeMethod(
                this, [this, path] { flush(path); }, Qt::QueuedConnection);
        });
    }
    open(*it->second);
}

void BoardPart::portGone(const std::string& path) {
    const auto it = ports_.find(path);
    if (it == ports_.end()) return;
    it->second->retry = false;  // the watcher reports its return
    if (it->second->serial == nullptr) return;
    it->second->link.lineEnded();
    close(*it->second);
}

void BoardPart::open(Port& port) {
    if (port.serial != nullptr) return;
    // Two names of one port (a link in BOARD_PORTS to a scanned /dev/ttyACM0): one opening.
    const std::string target = canonical(port.path);
    for (const auto& [other, p] : ports_) {
        if (p->serial != nullptr && p->target == target) return;
    }
    port.target = target;
    std::string error;
    port.serial = serial::SerialPort::open(port.path, devices::boards::kSlowBaud, error);
    if (port.serial == nullptr) {
        if (error != port.refusedWhy) log("Board " + port.path + ": cannot open: " + error);
        port.refusedWhy = error;
        return;
    }
    port.refusedWhy.clear();
    port.ending = false;
    port.retry = false;
    port.reader = new QSocketNotifier(port.serial->fd(), QSocketNotifier::Read, this);
    QObject::connect(port.reader, &QSocketNotifier::activated, this,
                     [this, &port] { readable(port); });
    port.writer = new QSocketNotifier(port.serial->fd(), QSocketNotifier::Write, this);
    port.writer->setEnabled(false);
    QObject::connect(port.writer, &QSocketNotifier::activated, this, [this, &port] {
        writePending(port);
        // The line drained: changes held back while it was full can go now.
        if (port.unsent.empty()) port.link.flush();
    });
    port.link.start(port, Clock::now());
    if (port.link.phase() == BoardLink::Phase::Refused) close(port);
}

void BoardPart::close(Port& port) {
    for (QSocketNotifier** n : {&port.reader, &port.writer}) {
        if (*n == nullptr) continue;
        (*n)->setEnabled(false);
        (*n)->deleteLater();
        *n = nullptr;
    }
    port.serial.reset();
    port.unsent.clear();
}

void BoardPart::readable(Port& port) {
    if (port.serial == nullptr) return;
    std::array<std::uint8_t, 512> buffer{};
    for (int round = 0; round < 64; ++round) {
        const serial::SerialPort::ReadResult r = port.serial->read(buffer);
        if (r.status == serial::SerialPort::Status::Nothing) return;
        if (r.status == serial::SerialPort::Status::Ended) {
            lineEnded(port.path);
            return;
        }
        port.link.received(std::span(buffer.data(), r.size), Clock::now());
        if (port.link.phase() == BoardLink::Phase::Refused) {
            close(port);
            return;
        }
    }
}

void BoardPart::writePending(Port& port) {
    if (port.serial == nullptr || port.ending) return;
    while (!port.unsent.empty()) {
        const std::ptrdiff_t n = port.serial->write(port.unsent);
        if (n < 0) {
            // The link may be inside its own call that sent these bytes: the end of the line is
            // handled once that call has returned.
            port.ending = true;
            QMetaObject::invokeMethod(
                this, [this, path = port.path] { lineEnded(path); }, Qt::QueuedConnection);
            return;
        }
        if (n == 0) break;
        port.unsent.erase(port.unsent.begin(), port.unsent.begin() + n);
    }
    if (port.writer != nullptr) port.writer->setEnabled(!port.unsent.empty());
}

void BoardPart::lineEnded(const std::string& path) {
    const auto it = ports_.find(path);
    if (it == ports_.end() || it->second->serial == nullptr) return;
    Port& port = *it->second;
    port.link.lineEnded();
    close(port);
    port.retry = true;
    port.nextRetry = Clock::now() + std::chrono::seconds(1);
}

void BoardPart::flush(const std::string& path) {
    const auto it = ports_.find(path);
    if (it != ports_.end() && it->second->serial != nullptr) it->second->link.flush();
}

void BoardPart::timerStep() {
    const Clock::time_point now = Clock::now();
    for (auto& [path, port] : ports_) {
        if (port->serial == nullptr) {
            if (port->retry && now >= port->nextRetry) {
                port->nextRetry = now + std::chrono::seconds(1);
                std::error_code ec;
                if (std::filesystem::exists(path, ec)) open(*port);
            }
            continue;
        }
        port->link.timer(now);
        if (port->link.phase() == BoardLink::Phase::Refused) close(*port);
    }
}

}  // namespace kivo::boards
