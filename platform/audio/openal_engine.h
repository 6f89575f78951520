// The audio output over OpenAL Soft: one output device and context, and the audio thread that
// owns every OpenAL call once the device is open. Each playing sound gets a voice (a source with
// a few small buffers) that the audio thread keeps filled from the sound's decoder, so a long
// file streams instead of loading whole, and a looping sound is read again from its start.
//
// Frequency becomes the source's pitch against the file's own rate, volume its gain, pan its
// position left or right (a mono source) or the angles of its two channels (a stereo source);
// the master volume is the listener's gain.
//
// play, stop and setAttributes put a small request into a bounded queue and return; they never
// wait for the audio thread or the audio library. The other calls run on the audio thread and
// wait for it. Owned by the program (main thread); see AudioEngine for the threads.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/hooks.h"
#include "platform/audio/audio_engine.h"

namespace kivo::audio {

class OpenAlEngine final : public AudioEngine {
public:
    // Requests waiting for the audio thread; a request beyond is dropped with one log line.
    static constexpr std::size_t kQueueLimit = 1024;

    // `log` (may be null) takes the audio thread's problems: a file that went away, no free
    // voice, a device that was disconnected.
    explicit OpenAlEngine(LogSink* log = nullptr);
    ~OpenAlEngine() override;

    bool openDevice(std::string& error) override;
    bool deviceOpen() const override;
    std::string deviceName() const override;
    void closeDevice() override;
    void setMasterVolume(int percent) override;
    SoundId load(const std::string& path, bool looping, std::string& error,
                 SoundInfo* info = nullptr) override;
    void freeAll() override;
    void play(SoundId sound) override;
    void stop(SoundId sound) override;
    void setAttributes(SoundId sound, int frequency, int volume, int pan) override;
    bool playing(SoundId sound) const override;

    // When the audio thread last started a sound: its first samples handed to OpenAL and the
    // source playing (the latency benchmark).
    std::chrono::steady_clock::time_point lastStart() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::audio
