// bench_devices_tick: one 10 ms device tick of a cockpit with 4 expansion cards (4 modules each,
// every input bound to a switch variable) and 10 panels (every input bound), through the device
// layer: with no input change, and with every input group of every card changed.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/script.h"
#include "devices/cards/c_exp.h"
#include "devices/device_layer.h"

namespace {

using namespace kivo;
using namespace kivo::devices;

// Hands reports to the layer and throws output reports away.
class NullHid : public hid::HidBackend {
public:
    void start(hid::HidListener& l) override {
        listener = &l;
        for (const auto& d : cards)
            l.hidArrived(d);
    }
    void stop() override { listener = nullptr; }
    bool write(hid::HidHandle, std::span<const std::uint8_t>) override { return true; }
    hid::HidListener* listener = nullptr;
    std::vector<hid::HidDeviceInfo> cards;
};

constexpr int kPanelTypes[] = {5, 7, 8, 9, 10, 11, 12, 15, 18, 19};
const int kPanelCodes[] = {9, 11, 13, 14, 15, 16, 17, 20, 23, 24};

struct Cockpit {
    Cockpit() : layer(&hid, nullptr, 1) {
        std::vector<DeviceLine> lines;
        for (int i = 0; i < 4; ++i) {
            cards.push_back(add(0, 100 + i));
            lines.push_back(DeviceLine{i, 4, 4, 100 + i, 0});
        }
        for (int i = 0; i < 10; ++i) {
            panels.push_back(add(kPanelCodes[i], 200 + i));
            lines.push_back(DeviceLine{10 + i, kPanelTypes[i], 1, 200 + i, 0});
        }
        layer.configure(DeviceLayerConfig{false, lines, 1});
        layer.startDevices();
        layer.attachScript(&script);
        layer.setExpServicing(true);
        int variable = 0;
        for (int i = 0; i < 4; ++i) {
            c_exp* e = layer.findExp(i);
            for (int input = 0; input < c_exp::kInputs; ++input) {
                e->bindSwitch(input, 0, *script.variable(variable++));
            }
        }
        for (int i = 0; i < 10; ++i) {
            c_exp* e = layer.findExp(10 + i);
            for (int input = 0; input < 5 * 9; ++input) {
                e->bindSwitch(input, 0, *script.variable(variable++));
            }
        }
        for (int i = 0; i < 200; ++i)
            layer.tick(&script);  // initial reports sent
    }
    hid::HidHandle add(int productId, int number) {
        hid::HidDeviceInfo d;
        d.handle = static_cast<hid::HidHandle>(hid.cards.size() + 1);
        d.productId = static_cast<std::uint16_t>(productId);
        d.deviceNumber = static_cast<std::uint16_t>(number);
        d.product = "card";
        hid.cards.push_back(d);
        return d.handle;
    }
    // Every input group of every card to a new value: the master cards in one report sequence
    // of 32 changed groups, the panels in one report each.
    void changeEverything(bool on) {
        const std::uint8_t v = on ? 0xFF : 0x00;
        for (hid::HidHandle h : cards) {
            // Four module masks, 32 group values, 4 bytes of ninth bits.
            std::vector<std::uint8_t> payload(4, 0xFF);
            payload.resize(4 + 32 + 4, v);
            std::size_t p = 0;
            bool header = true;
            while (p < payload.size()) {
                std::vector<std::uint8_t> r(8, 0);
                r[0] = header ? 0x0F : 0x80;
                for (std::size_t i = 1; i < 8 && p < payload.size(); ++i)
                    r[i] = payload[p++];
                hid.listener->hidInputReport(h, r);
                header = false;
            }
        }
        const std::vector<std::uint8_t> panel(10, static_cast<std::uint8_t>(~v));
        for (hid::HidHandle h : panels)
            hid.listener->hidInputReport(h, panel);
    }

    NullHid hid;
    Script script;
    DeviceLayer layer;
    std::vector<hid::HidHandle> cards;
    std::vector<hid::HidHandle> panels;
};

void BM_DeviceTickIdle(benchmark::State& state) {
    Cockpit c;
    for (auto _ : state)
        c.layer.tick(&c.script);
    state.counters["ticks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceTickIdle)->Unit(benchmark::kMicrosecond);

void BM_DeviceTickAllChanged(benchmark::State& state) {
    Cockpit c;
    bool on = false;
    for (auto _ : state) {
        state.PauseTiming();
        on = !on;
        c.changeEverything(on);
        state.ResumeTiming();
        c.layer.tick(&c.script);
    }
    state.counters["ticks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceTickAllChanged)->Unit(benchmark::kMicrosecond);

// The main thread's share: decoding the reports of a full change of every card.
void BM_InputReportsAllChanged(benchmark::State& state) {
    Cockpit c;
    bool on = false;
    for (auto _ : state) {
        on = !on;
        c.changeEverything(on);
    }
}
BENCHMARK(BM_InputReportsAllChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
