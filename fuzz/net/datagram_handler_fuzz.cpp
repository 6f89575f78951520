// Arbitrary datagrams through the runtime's datagram handler, with an expansion card and a relays
// card of the fake HID back end, from a few peers, with periods in between. The input is cut into
// datagrams at every byte 0xFF; the first byte of each picks the sender (and byte 0xFE alone runs
// a period). Every datagram must be handled or dropped without a crash, and once the runtime
// stops, no session may be left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "devices/device_layer.h"
#include "net/datagram_server.h"
#include "platform/hid/fake_hid_backend.h"

namespace {

using namespace kivo;

class CountingSender : public datagram::DatagramSender {
public:
    void sendTo(std::string_view text, const std::string&, int) override {
        if (text.size() > datagram::kMaxDatagram) std::abort();  // a reply longer than allowed
        bytes += text.size();
    }
    std::size_t bytes = 0;
};

class QuietRuntime : public datagram::DatagramRuntime {
public:
    void log(std::string_view) override {}
    void requestReload() override {}
    void requestEmptyScript() override {}
    void requestExit() override {}
    std::array<std::string, datagram::kInfoReplyCount> infoTexts() override { return {}; }
    kivo::ReentrantLock* variableLock() override { return nullptr; }
};

class NullLog : public LogSink {
public:
    void log(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hid::FakeHidBackend hid;
    NullLog log;
    devices::DeviceLayer layer(&hid, &log, 1);
    layer.configure(devices::DeviceLayerConfig{});
    layer.startDevices();
    hid.plugCard(0, 7, "Expansion card");  // device type 4
    hid.plugCard(5, 3, "Relays card");     // device type 93
    CountingSender sender;
    QuietRuntime runtime;
    datagram::DatagramServer server(sender, runtime, &layer);
    datagram::DatagramServerConfig config;
    config.announcementHost = "127.0.0.1";
    config.monitorTime = 1;
    server.start(config);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view d = input.substr(start, end - start);
        start = end + 1;
        if (d == "\xFE") {
            server.period();
            continue;
        }
        const int peer = d.empty() ? 0 : static_cast<unsigned char>(d.front()) % 3;
        if (!d.empty()) d.remove_prefix(1);
        server.receive(d, "127.0.0." + std::to_string(peer + 1), 40000 + peer);
        if (server.sessions().size() > datagram::DatagramServer::kMaxSessions) std::abort();
    }

    // The runtime stops: the handler first, then the cards; no session may outlive them.
    server.stop();
    layer.stopDevices();
    if (!server.sessions().empty()) std::abort();
    return 0;
}
