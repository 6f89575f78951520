// The CAN bus datagram from outside: the codec, busdesk's card list and the runtime's bus link
// over a real device layer. Any input is cut into datagrams (first byte: length), each decoded,
// re-encoded where it is a known message, and fed to the link; a length byte of 0xFF advances
// the link's clock by one second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/hooks.h"
#include "devices/canbus/can_bus_link.h"
#include "tools/busdesk/card_table.h"

namespace {

class NullSender : public kivo::devices::BusDatagramSender {
public:
    void sendDatagram(const kivo::devices::BusDatagram&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo::devices;
    DeviceLayer layer(nullptr, nullptr, 1);
    layer.configure(DeviceLayerConfig{false, {}, 1});
    layer.startDevices();
    tcbusctl ctl(layer, nullptr);
    NullSender sender;
    ctl.start(CanBusConfig{data != nullptr && size > 0 ? data[0] : 0, 5}, sender);
    kivo::busdesk::CardTable table;

    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0xFF) {
            ctl.everySecond();
            continue;
        }
        const std::size_t n = std::min(length, size - at);
        const std::span<const std::uint8_t> d(data + at, n);
        at += n;
        if (const auto m = decodeBusDatagram(d)) {
            if (m->management && m->subCommand() == 0) {
                const BusDatagram again =
                    encodeBusAnnounce(m->address, m->kind, m->net(), m->signature());
                const auto back = decodeBusDatagram(again);
                if (!back || back->address != m->address || back->kind != m->kind ||
                    back->net() != m->net() || back->signature() != m->signature())
                    std::abort();
            } else if (!m->management) {
                const auto back = decodeBusDatagram(encodeBusData(m->address, m->kind, m->data));
                if (!back || back->data != m->data || back->address != m->address) std::abort();
            }
        } else if (n == kBusDatagramSize && d[3] == kBusMarker) {
            std::abort();  // a well-formed datagram must decode
        }
        table.accept(d);
        ctl.receive(d);
        for (const auto& card : ctl.cards()) {
            const std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            ctl.sendData(*card, eight);
        }
    }
    (void)kivo::busdesk::moveToNet(table.rows(), 100);
    (void)kivo::busdesk::renumberAll(table.rows(), 100);
    ctl.stop();
    return 0;
}
