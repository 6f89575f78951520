// The OpenAL Soft engine on the "wave" back end, which writes what the device plays into a file
// that the tests then measure: files of each kind play from their start, a looping sound keeps
// playing, stop cuts a sound short, volume, pan and frequency change what comes out, and bad
// files are refused (or play what they hold) without hanging.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "platform/audio/openal_engine.h"
#include "tests/runtime/test_files.h"
#include "tests/support/collecting_log.h"
#include "tests/support/sound_test_files.h"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;
using test::kRate;

// Writes a sound file in a format libsndfile writes (flac, ogg) from 16-bit samples.
void writeWithSndfile(const std::filesystem::path& path, int format,
                      const std::vector<std::int16_t>& samples, int channels) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(f);
}

struct EngineTest : ::testing::Test {
    void SetUp() override {
        test::waveOutput();  // before the first OpenAL call of this process
        engine = std::make_unique<OpenAlEngine>(&log);
        std::string error;
        ASSERT_TRUE(engine->openDevice(error)) << error;
    }

    SoundId load(const std::string& name, const std::vector<std::uint8_t>& bytes,
                 bool looping = false) {
        test::writeBytes(dir.path() / name, bytes);
        std::string error;
        const SoundId id = engine->load(dir.file(name), looping, error);
        EXPECT_NE(id, 0u) << name << ": " << error;
        return id;
    }

    // Plays a sound and waits until it has played to its end.
    void playToEnd(SoundId id) {
        engine->play(id);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (engine->playing(id) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(engine->playing(id)) << "still playing after 30 s";
    }

    // Closes the device and reads what it played.
    test::Recording finish() {
        engine->closeDevice();
        return test::readRecording(test::waveOutput().file);
    }

    // The stretches where something sounds on either channel (tones of 200 Hz and more).
    static std::vector<std::pair<std::size_t, std::size_t>> sounding(const test::Recording& r) {
        std::vector<float> both(r.left.size());
        for (std::size_t i = 0; i < both.size(); ++i)
            both[i] = std::max(std::fabs(r.left[i]), std::fabs(r.right[i]));
        return test::bursts(both, 0.01f, 120);
    }

    test::TempDir dir;
    test::CollectingLog log;
    std::unique_ptr<OpenAlEngine> engine;
};

TEST_F(EngineTest, StreamAndModuleFilesPlayFromTheirStart) {
    const SoundId wav =
        load("a.wav", test::wavBytes(test::tone(440, 0.3, 0.5, 1, 0.1), 1));  // mono
    writeWithSndfile(dir.path() / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                     test::tone(660, 0.3, 0.5, 2, 0.1), 2);
    writeWithSndfile(dir.path() / "c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                     test::tone(880, 0.3, 0.5, 2, 0.1), 2);
    std::string error;
    SoundInfo flacInfo;
    const SoundId flac = engine->load(dir.file("b.flac"), false, error, &flacInfo);
    ASSERT_NE(flac, 0u) << error;
    EXPECT_EQ(flacInfo.kind, "stream");
    EXPECT_EQ(flacInfo.channels, 2);
    EXPECT_NEAR(flacInfo.seconds, 0.4, 0.01);
    const SoundId ogg = engine->load(dir.file("c.ogg"), false, error);
    ASSERT_NE(ogg, 0u) << error;
    SoundInfo moduleInfo;
    test::writeBytes(dir.path() / "d.mod", test::tinyModule());
    const SoundId mod = engine->load(dir.file("d.mod"), false, error, &moduleInfo);
    ASSERT_NE(mod, 0u) << error;
    EXPECT_EQ(moduleInfo.kind, "module");

    for (SoundId id : {wav, flac, ogg, mod})
        playToEnd(id);
    const test::Recording r = finish();
    ASSERT_EQ(r.rate, kRate);

    const auto parts = sounding(r);
    ASSERT_EQ(parts.size(), 4u) << r.seconds() << " s recorded";
    const double tones[] = {440, 660, 880};
    for (int i = 0; i < 3; ++i) {
        const auto [from, to] = parts[static_cast<std::size_t>(i)];
        EXPECT_NEAR(static_cast<double>(to - from) / kRate, 0.3, 0.03) << "sound " << i;
        // Its own tone, and not the others.
        const double own = test::toneAmplitude(r.left, from, to, tones[i], kRate);
        for (int j = 0; j < 3; ++j) {
            if (j == i) continue;
            EXPECT_GT(own, 5 * test::toneAmplitude(r.left, from, to, tones[j], kRate));
        }
        EXPECT_GT(own, 0.1);
    }
    // The module: its song lasts four rows at speed 3.
    const auto [from, to] = parts[3];
    EXPECT_GT(static_cast<double>(to - from) / kRate, 0.2);
    EXPECT_LT(static_cast<double>(to - from) / kRate, 0.5);
    EXPECT_GT(test::peak(r.left, from, to), 0.05);
}

TEST_F(EngineTest, LoopStopVolumePanAndFrequency) {
    const SoundId loop = load("loop.wav", test::wavBytes(test::tone(1000, 0.1, 0.5), 1), true);
    const SoundId beep = load("beep.wav", test::wavBytes(test::tone(500, 0.2, 0.5, 1, 0.1), 1));
    const SoundId longOne = load("long.wav", test::wavBytes(test::tone(300, 3.0, 0.5), 1));

    // A looping sound of 0.1 s still plays after half a second, until it is stopped.
    engine->play(loop);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(engine->playing(loop));
    engine->stop(loop);
    EXPECT_FALSE(engine->playing(loop));
    std::this_thread::sleep_for(100ms);  // a pause, so that the recording shows two stretches

    playToEnd(beep);  // full volume, centre
    engine->setAttributes(beep, -1, 25, 0);
    playToEnd(beep);
    engine->setAttributes(beep, -1, 100, -100);  // left
    playToEnd(beep);
    engine->setAttributes(beep, -1, 100, 100);  // right
    playToEnd(beep);
    engine->setAttributes(beep, 2 * kRate, 100, 0);  // twice its own rate: 1000 Hz, 0.1 s
    playToEnd(beep);
    engine->setAttributes(beep, 0, -1, 0);  // its own rate again, volume kept
    playToEnd(beep);

    // A three-second sound stopped after a third of a second.
    engine->play(longOne);
    std::this_thread::sleep_for(300ms);
    engine->stop(longOne);
    EXPECT_FALSE(engine->playing(longOne));

    const test::Recording r = finish();
    const auto parts = sounding(r);
    std::string found;
    for (const auto& [from, to] : parts)
        found += std::to_string(from) + "-" + std::to_string(to) + " ";
    ASSERT_EQ(parts.size(), 8u) << r.seconds() << " s recorded: " << found;
    auto seconds = [](std::pair<std::size_t, std::size_t> p) {
        return static_cast<double>(p.second - p.first) / kRate;
    };
    auto amplitude = [&](const std::vector<float>& x, std::size_t i, double hz) {
        return test::toneAmplitude(x, parts[i].first, parts[i].second, hz, kRate);
    };
    EXPECT_GT(seconds(parts[0]), 0.4);  // the loop: at least four times its length
    EXPECT_GT(amplitude(r.left, 0, 1000), 0.1);

    const double full = amplitude(r.left, 1, 500);
    EXPECT_NEAR(amplitude(r.left, 2, 500) / full, 0.25, 0.05);             // volume 25
    EXPECT_GT(amplitude(r.left, 3, 500), 5 * amplitude(r.right, 3, 500));  // pan left
    EXPECT_GT(amplitude(r.right, 4, 500), 5 * amplitude(r.left, 4, 500));  // pan right
    EXPECT_NEAR(seconds(parts[5]), 0.1, 0.02);                             // twice as fast
    EXPECT_GT(amplitude(r.left, 5, 1000), 5 * amplitude(r.left, 5, 500));
    EXPECT_NEAR(seconds(parts[6]), 0.2, 0.02);
    EXPECT_NEAR(amplitude(r.left, 6, 500) / full, 1.0, 0.1);

    EXPECT_GT(seconds(parts[7]), 0.1);  // stopped well before its end
    EXPECT_LT(seconds(parts[7]), 1.5);
}

TEST_F(EngineTest, BadFilesAreRefusedOrPlayWhatTheyHold) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(10000);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> good = test::wavBytes(test::tone(440, 0.5, 0.5), 1);
    std::vector<std::uint8_t> header(good.begin(), good.begin() + 20);
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<std::uint8_t> module = test::tinyModule();
    // The first four rows of the pattern and no sample data.
    std::vector<std::uint8_t> cutModule(module.begin(), module.begin() + 1084 + 64);
    test::writeBytes(dir.path() / "noise.wav", noise);
    test::writeBytes(dir.path() / "text.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
    test::writeBytes(dir.path() / "empty.wav", {});
    test::writeBytes(dir.path() / "header.wav", header);
    test::writeBytes(dir.path() / "cut.wav", cut);
    test::writeBytes(dir.path() / "cut.mod", cutModule);
    // A gigabyte that is no sound file, and a wav header that announces two gigabytes of
    // samples: neither is read whole (both files are sparse).
    test::writeBytes(dir.path() / "huge.bin", noise);
    ASSERT_EQ(::truncate(dir.file("huge.bin").c_str(), 1LL << 30), 0);
    std::vector<std::uint8_t> bigHeader(good.begin(), good.begin() + 44);
    bigHeader[40] = 0xF0;
    bigHeader[41] = 0xFF;
    bigHeader[42] = 0xFF;
    bigHeader[43] = 0x7F;
    test::writeBytes(dir.path() / "huge.wav", bigHeader);
    ASSERT_EQ(::truncate(dir.file("huge.wav").c_str(), 0x7FFFFFF0LL + 44), 0);
    std::filesystem::create_directory(dir.path() / "folder.wav");
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);

    for (const char* name : {"noise.wav", "text.wav", "empty.wav", "header.wav", "huge.bin",
                             "folder.wav", "pipe.wav", "missing.wav"}) {
        std::string error;
        EXPECT_EQ(engine->load(dir.file(name), false, error), 0u) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // What a damaged file still holds plays to its end; a long one streams and stops at once.
    for (const char* name : {"cut.wav", "cut.mod", "huge.wav"}) {
        std::string error;
        const SoundId id = engine->load(dir.file(name), false, error);
        if (id == 0) {
            EXPECT_EQ(std::string(name), "cut.mod") << error;  // the others hold samples
            EXPECT_FALSE(error.empty()) << name;
            continue;
        }
        if (std::string(name) == "huge.wav") {
            engine->play(id);
            engine->stop(id);
            EXPECT_FALSE(engine->playing(id));
        } else {
            playToEnd(id);
        }
    }
    engine->freeAll();
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace kivo::audio
