// Rates of the CAN bus link's logic: received data datagrams handed to a relays card's driver,
// and data sent for a driver (encoding included), over a real device layer with no sockets.
#include <benchmark/benchmark.h>

#include "devices/canbus/can_bus_link.h"

namespace {

using namespace kivo::devices;

class CountingSender : public BusDatagramSender {
public:
    void sendDatagram(const BusDatagram& d) override { sum += d[35]; }
    std::uint64_t sum = 0;
};

struct Link {
    Link() {
        layer.configure(DeviceLayerConfig{false, {{3, 93, 1, 5007, 1}}, 1});
        layer.startDevices();
        ctl.start(CanBusConfig{100, 5}, sender);
        ctl.receive(encodeBusAnnounce(7, 5, 100, 0));
    }
    ~Link() { ctl.stop(); }
    DeviceLayer layer{nullptr, nullptr, 1};
    tcbusctl ctl{layer, nullptr};
    CountingSender sender;
};

void BM_ReceiveData(benchmark::State& state) {
    Link link;
    std::array<std::uint8_t, 8> data{1, 2, 3, 4, 5, 0, 0, 0};
    for (auto _ : state) {
        ++data[0];
        link.ctl.receive(encodeBusCardData(7, 5, data));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveData);

void BM_SendData(benchmark::State& state) {
    Link link;
    tcbusDevice& card = *link.ctl.cards().front();
    std::array<std::uint8_t, 8> report{0xFE, 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        ++report[7];
        link.ctl.sendData(card, report);
    }
    benchmark::DoNotOptimize(link.sender.sum);
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendData);

}  // namespace

BENCHMARK_MAIN();
