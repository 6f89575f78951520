// Tiny sound files made by the tests (tones as wav bytes, a ProTracker module), the OpenAL Soft
// "wave" back end writing this process's output into a file, and the measures the tests take of
// that output (the amplitude of a tone, the stretches where something sounds).
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

inline constexpr int kRate = 44100;

// Interleaved 16-bit samples of a sine tone, the same in every channel, then `silence` seconds
// of silence.
inline std::vector<std::int16_t> tone(double hz, double seconds, double amplitude = 0.5,
                                      int channels = 1, double silence = 0.0, int rate = kRate) {
    std::vector<std::int16_t> out;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto quiet = static_cast<std::size_t>(silence * rate);
    for (std::size_t i = 0; i < frames + quiet; ++i) {
        const double x =
            i < frames
                ? amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate)
                : 0.0;
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0)));
    }
    return out;
}

inline void putLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A plain PCM wav file.
inline std::vector<std::uint8_t> wavBytes(const std::vector<std::int16_t>& samples, int channels,
                                          int rate = kRate) {
    std::vector<std::uint8_t> b;
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    putLe(b, 36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2);  // PCM
    putLe(b, static_cast<std::uint32_t>(channels), 2);
    putLe(b, static_cast<std::uint32_t>(rate), 4);
    putLe(b, static_cast<std::uint32_t>(rate * channels * 2), 4);
    putLe(b, static_cast<std::uint32_t>(channels * 2), 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, data, 4);
    for (std::int16_t s : samples)
        putLe(b, static_cast<std::uint16_t>(s), 2);
    return b;
}

// A four-channel ProTracker module: one looping square-wave sample (about 259 Hz at middle C)
// struck in row 0 at speed 3, and a pattern break in row 3 that ends the song after 0.24 s.
inline std::vector<std::uint8_t> tinyModule() {
    std::vector<std::uint8_t> m(1084, 0);
    const char title[] = "kivo test";
    std::copy(title, title + sizeof title - 1, m.begin());
    std::uint8_t* s1 = m.data() + 20;  // sample 1 of 31
    s1[22] = 0;
    s1[23] = 16;  // length 16 words
    s1[25] = 64;  // volume
    s1[28] = 0;
    s1[29] = 16;  // loop length 16 words: the whole sample
    for (int i = 1; i < 31; ++i)
        m[20 + 30 * i + 29] = 1;  // empty samples: no loop
    m[950] = 1;                   // one position in the song
    m[951] = 127;
    m[952] = 0;  // position 0 plays pattern 0
    m[1080] = 'M';
    m[1081] = '.';
    m[1082] = 'K';
    m[1083] = '.';
    std::vector<std::uint8_t> pattern(1024, 0);
    const std::uint8_t strike[4] = {0x01, 0xAC, 0x1F, 0x03};  // sample 1, period 428, speed 3
    std::copy(strike, strike + 4, pattern.begin());
    pattern[3 * 16 + 2] = 0x0D;  // row 3, channel 1: pattern break
    m.insert(m.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < 32; ++i)
        m.push_back(static_cast<std::uint8_t>(i < 16 ? 100 : -100));
    return m;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The OpenAL Soft configuration of this process: the "wave" back end writing to `file`, 44100 Hz
// stereo 16-bit. OpenAL reads it at its first call, so this must come before any device opens;
// every device opened afterwards writes the file anew.
inline std::string waveConfig(const std::filesystem::path& file) {
    return "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
           "sample-type = int16\n[wave]\nfile = " +
           file.string() + "\n";
}

struct WaveOutput {
    WaveOutput() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo_audio_XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? pattern : std::string();
        conf = folder / "alsoft.conf";
        file = folder / "output.wav";
        std::ofstream(conf) << waveConfig(file);
        ::setenv("ALSOFT_CONF", conf.c_str(), 1);
        ::unsetenv("ALSOFT_DRIVERS");
    }
    ~WaveOutput() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    WaveOutput(const WaveOutput&) = delete;
    WaveOutput& operator=(const WaveOutput&) = delete;

    std::filesystem::path folder;  // removed when the process ends
    std::filesystem::path conf;
    std::filesystem::path file;
};

inline const WaveOutput& waveOutput() {
    static const WaveOutput out;
    return out;
}

// What the device played, per channel, from -1 to 1.
struct Recording {
    int rate = 0;
    std::vector<float> left;
    std::vector<float> right;
    double seconds() const { return rate ? static_cast<double>(left.size()) / rate : 0.0; }
};

inline Recording readRecording(const std::filesystem::path& path) {
    Recording r;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return r;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t n = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    r.rate = info.samplerate;
    for (sf_count_t i = 0; i < n; ++i) {
        r.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
        r.right.push_back(
            frames[static_cast<std::size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
    }
    return r;
}

// The amplitude of a sine at `hz` in x[begin, end) (Goertzel).
inline double toneAmplitude(const std::vector<float>& x, std::size_t begin, std::size_t end,
                            double hz, int rate) {
    end = std::min(end, x.size());
    if (begin >= end) return 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
}

inline double peak(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double p = 0.0;
    for (std::size_t i = begin; i < std::min(end, x.size()); ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

// The stretches [first, last) where |x| exceeds `threshold`, gaps shorter than `bridge` samples
// joined (a sine crosses zero twice a period).
inline std::vector<std::pair<std::size_t, std::size_t>> bursts(const std::vector<float>& x,
                                                               float threshold,
                                                               std::size_t bridge) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold) continue;
        if (!out.empty() && i - out.back().second <= bridge) {
            out.back().second = i + 1;
        } else {
            out.emplace_back(i, i + 1);
        }
    }
    return out;
}

}  // namespace kivo::test
