// The boards as a part of the runtime: Initialise reads the board files (boards/*.board beside
// kivo.ini, every error logged) and watches the serial ports (the USB serial ports unless
// BOARD_SCAN is 0, and the paths of BOARD_PORTS); each port that appears is opened and gets a
// BoardLink, which finds, checks and configures the board and presents it to the device layer
// as an expansion card. Stop closes every port and removes the boards' cards. Nothing runs with
// ZELCARD_DISABLE, or while the boards folder holds no board file (a port is opened only when a
// board on it could be used).
//
// Between Initialise and the script's start the part holds the start (at most 10 s) while a
// board found at Initialise is still being searched or configured, so that the script's links
// find its card.
//
// Lives on the main thread: ports, links, timers and the watcher are all there. The links' wake
// (from set-variable on any thread) posts their flush to the main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/boards/board_link.h"
#include "platform/serial/serial_port_watcher.h"
#include "runtime/runtime_part.h"

namespace kivo::devices {
class DeviceLayer;
}

namespace kivo::boards {

class BoardPart : public QObject, public RuntimePart, private serial::PortListener {
public:
    // layer: the card layer's device layer (registered as a part before this one).
    BoardPart(devices::DeviceLayer& layer, LogSink* log);
    ~BoardPart() override;

    std::string_view partName() const override { return "boards"; }
    void initialise(RuntimeContext& ctx) override;
    bool holdsStart() const override;
    void stop(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    // The link of a watched port, or nullptr (main thread; for tests and tools).
    const devices::boards::BoardLink* link(const std::string& path) const;
    const devices::boards::BoardCatalog& catalog() const { return catalog_; }

    static constexpr int kTimerMs = 50;
    static constexpr auto kLongestHold = std::chrono::seconds(10);

private:
    struct Port;

    void portAppeared(const std::string& path) override;
    void portGone(const std::string& path) override;
    void open(Port& port);
    void close(Port& port);
    void readable(Port& port);
    void writePending(Port& port);
    void lineEnded(const std::string& path);
    void flush(const std::string& path);
    void timerStep();
    void closeAll();
    void log(const std::string& line);

    devices::DeviceLayer& layer_;
    LogSink* log_;
    devices::boards::BoardCatalog catalog_;
    serial::SerialPortWatcher watcher_;
    std::map<std::string, std::unique_ptr<Port>> ports_;
    QTimer timer_;
    devices::boards::Clock::time_point holdUntil_{};
};

}  // namespace kivo::boards
