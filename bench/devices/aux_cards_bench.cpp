// Rates of the auxiliary card drivers' hot paths: a servo position packed and sent on the tick,
// a tick of stepper motion with three moving motors, and a keys report drained into a variable.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/script.h"
#include "devices/cards/aux_drivers.h"
#include "devices/cards/c_key.h"
#include "devices/cards/c_ser.h"
#include "devices/cards/c_stp.h"

namespace kivo::devices {
namespace {

// Takes the place of the real services behind a driver: report bytes are only added up, log lines
// are dropped and there is no emulator, so the timings hold the driver's own work and no device
// transfer.
class CountingServices : public DriverServices {
public:
    void writeReport(c_device&, std::span<const std::uint8_t> report) override {
        bytes += report.size();
    }
    void log(std::string_view) override {}
    CardEmulator* emulator() override { return nullptr; }
    std::size_t bytes = 0;
};

struct Card {
    // The type and capabilities are filled in before the driver is made, because makeAuxDriver is
    // handed the record. Members are destroyed in reverse order, so services, declared first,
    // outlives the record and its driver.
    explicit Card(int kindCode) {
        const CardKind* kind = cardKindByCode(kindCode);
        record.deviceType = static_cast<std::uint16_t>(recordedType(kind->deviceType));
        record.caps = capabilitiesFor(*kind, 1);
        record.driver = makeAuxDriver(kind->driver, record, services);
    }
    CountingServices services;
    c_device record;
};

void BM_SixteenServosSetAndTick(benchmark::State& state) {
    Card card(27);
    // The cast is unchecked: code 27 must stay a kind whose driver is a c_ser.
    auto& ser = static_cast<c_ser&>(*card.record.driver);
    int32_t v = 0;
    for (auto _ : state) {
        // The mask keeps positions within 0 to 1023, and v moves each servo by one per tick: servo
        // 16 starts at 976 and wraps to 0 when v is 48.
        for (int s = 1; s <= 16; ++s)
            ser.setServo(s, (v + s * 61) & 1023);
        ser.tick(DriverStep{});
        ++v;
    }
    state.SetItemsProcessed(state.iterations() * 16);
    state.counters["servo_updates_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * 16), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixteenServosSetAndTick);

void BM_StepperMotionTick(benchmark::State& state) {
    Card card(1);
    auto& stp = static_cast<c_stp&>(*card.record.driver);
    for (int m = 1; m <= 3; ++m)
        stp.bindStepper(m, 0, 10, 200 * m, 3);
    const std::vector<std::uint8_t> present{0, 0, 1, 0, 1, 0, 1, 0};
    // Given once before the loop, so its handling is not timed.
    stp.inputReport(present);
    // The first tick's targets are 9000, 18000 and 27000, the next tick's 9700, 18700 and 27700.
    int32_t target = 0;
    for (auto _ : state) {
        // A new target every tick keeps all three motors moving.
        for (int m = 1; m <= 3; ++m)
            stp.setStepperTarget(m, (target + 9000 * m) % 36000);
        stp.tick(DriverStep{});
        target += 700;
    }
    // One iteration counts as one tick, however many motors it moves.
    state.counters["ticks_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepperMotionTick);

void BM_KeysReportDrainedIntoAVariable(benchmark::State& state) {
    // Declared before the card, so the variable outlives the driver bound to it.
    auto script = std::make_unique<Script>();
    TVariable& v = *script->variable(10);
    v.used = 1;
    Card card(2);
    auto& keys = static_cast<c_key&>(*card.record.driver);
    keys.bindKeyVariable(v);
    const std::vector<std::uint8_t> report{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        keys.inputReport(report);
        keys.poll(DriverStep{script.get(), 0, 1});
    }
    // Eight keys per iteration, one for each byte of the report; the factor must follow the
    // report's length.
    state.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * 8),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeysReportDrainedIntoAVariable);

}  // namespace
}  // namespace kivo::devices

BENCHMARK_MAIN();
