// Sound output on the real OpenAL Soft engine (its "null" back end: no sound card, nothing
// heard, mixing in real time as a device would), a Script whose SOUND variable is set through
// set-variable, and the runtime's sound part in between.
//
// BM_SoundStartLatency: from set-variable on the SOUND variable to the moment the audio thread
// has handed the sound's first samples to OpenAL and started the source (p50, p99, max in ms).
// BM_SoundOutputCall: the time the propagating thread spends in the sound output call alone
// (the part's soundOutput: look up the slot, queue the request), and in the whole set-variable
// of a SOUND variable (p50, p99, max in microseconds). The queue is let drain every 64 calls, so
// that no request is dropped.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/script.h"
#include "core/script_builder.h"
#include "platform/audio/openal_engine.h"
#include "runtime/sound_keys_part.h"
#include "tests/support/recording_runtime_context.h"
#include "tests/support/sound_test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NoKeys {
    std::unique_ptr<kivo::keys::KeyboardOutput> operator()(std::string& why) const {
        why = "none in the benchmark";
        return nullptr;
    }
};

// Two sounds (a second of tone each) on the null device, a Script with a SOUND variable.
struct SoundRig {
    SoundRig() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo_bench_sound_XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? pattern : std::string(".");
        std::ofstream(folder / "alsoft.conf") << "[general]\ndrivers = null\n";
        ::setenv("ALSOFT_CONF", (folder / "alsoft.conf").c_str(), 1);
        for (const char* name : {"a.wav", "b.wav"}) {
            kivo::test::writeBytes(folder / name,
                                   kivo::test::wavBytes(kivo::test::tone(440, 1.0), 1));
        }
        std::string error;
        context.settings_.fileName = (folder / "kivo.ini").string();
        context.settings_.soundDisable = false;
        context.settings_.sounds = {{1, (folder / "a.wav").string()},
                                    {2, (folder / "b.wav").string()}};
        part.initialise(context);
        script.setLinkOutputs(&part);
        kivo::VariableRecord rec;
        rec.number = 1;
        rec.linkKind = static_cast<std::int32_t>(kivo::LinkKind::Sound);
        kivo::ScriptBuilder(script).variable(rec);
    }
    ~SoundRig() {
        part.shutdown(context);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    kivo::testing::RecordingRuntimeContext context;
    kivo::audio::OpenAlEngine engine;
    kivo::SoundKeysPart part{engine, NoKeys{}, context};
    kivo::Script script;
};

void report(benchmark::State& state, std::vector<double> samples, double scale, const char* unit) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    state.counters[std::string("p50_") + unit] = at(0.5) * scale;
    state.counters[std::string("p99_") + unit] = at(0.99) * scale;
    state.counters[std::string("max_") + unit] = samples.back() * scale;
}

void BM_SoundStartLatency(benchmark::State& state) {
    SoundRig rig;
    kivo::TVariable& v = *rig.script.variable(1);
    std::vector<double> latencies;
    int value = 1;
    for (auto _ : state) {
        value = value == 1 ? 2 : 1;
        const auto before = Clock::now();
        rig.script.setVariable(v, value);
        const auto end = before + std::chrono::seconds(5);
        while (rig.engine.lastStart() < before && Clock::now() < end)
            std::this_thread::yield();
        const std::chrono::duration<double> took = rig.engine.lastStart() - before;
        latencies.push_back(took.count());
        state.SetIterationTime(took.count());
    }
    report(state, latencies, 1e3, "ms");
}
BENCHMARK(BM_SoundStartLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_SoundOutputCall(benchmark::State& state) {
    SoundRig rig;
    kivo::TVariable& v = *rig.script.variable(1);
    const kivo::audio::SoundId first = rig.part.sounds().slot(1).sound;
    std::vector<double> outputCall;
    std::vector<double> setVariable;
    int value = 1;
    long calls = 0;
    for (auto _ : state) {
        value = value == 1 ? 2 : 1;
        const auto t0 = Clock::now();
        rig.part.soundOutput(value, false);
        const auto t1 = Clock::now();
        rig.script.setVariable(v, value == 1 ? 2 : 1);
        const auto t2 = Clock::now();
        const std::chrono::duration<double> call = t1 - t0;
        outputCall.push_back(call.count());
        setVariable.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(call.count());
        if (++calls % 64 == 0) (void)rig.engine.playing(first);  // lets the queue drain
    }
    report(state, outputCall, 1e6, "us_output_call");
    report(state, setVariable, 1e6, "us_set_variable");
}
BENCHMARK(BM_SoundOutputCall)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
