// The device datagram server as a part of the runtime's lifecycle. Initialise opens the UDP
// socket on ZELP_PORT (closed and opened again at every reload; not at all with MONITOR_DISABLE)
// and announces the runtime; the start announces once more after the script is loaded; the
// one-second timer runs the period; Stop stops answering (the socket stays open until the next
// Initialise so that the "STOPDEVICE " texts of the cards that stop after it still go out).
//
// Owned by the program's main(); lives on the main thread. Register it after the card layer: it
// becomes the layer's session owner and must be destroyed before the layer.
#pragma once

#include <memory>

#include "net/datagram_server.h"
#include "net/datagram_socket.h"
#include "runtime/runtime_part.h"

namespace kivo::devices {
class DeviceLayer;
}

namespace kivo::datagram {

class DatagramPart : public RuntimePart, public DatagramRuntime {
public:
    // layer may be nullptr (a runtime without cards).
    explicit DatagramPart(devices::DeviceLayer* layer);
    ~DatagramPart() override;

    std::string_view partName() const override { return "datagrams"; }
    void initialise(RuntimeContext& ctx) override;
    void scriptStarted(RuntimeContext& ctx, Script& script) override;
    void everySecond(RuntimeContext& ctx) override;
    void stop(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    DatagramServer& server() { return *server_; }
    DatagramSocket& socket() { return *socket_; }

    // DatagramRuntime
    void log(std::string_view line) override;
    void requestReload() override;
    void requestEmptyScript() override;
    void requestExit() override;
    std::array<std::string, kInfoReplyCount> infoTexts() override;
    ReentrantLock* variableLock() override;

private:
    DatagramServerConfig configFrom(const RuntimeContext& ctx);

    RuntimeContext* ctx_ = nullptr;
    std::unique_ptr<DatagramSocket> socket_;
    std::unique_ptr<DatagramServer> server_;
};

}  // namespace kivo::datagram
