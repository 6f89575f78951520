// The sound output of the runtime, with OpenAL Soft, libsndfile and libopenmpt loaded only when
// it is used: the first openDevice() loads kivo_audio_openal.so (beside the program, or in
// ../lib/kivo/ when installed) and makes its OpenAlEngine, which every later call goes to. A run
// whose settings switch sound off never opens a device and maps none of those libraries.
//
// Before a device was opened: deviceOpen() and playing() are false, load() fails, the other calls
// do nothing. A part that cannot be loaded fails openDevice() with the reason, as a missing device
// does. Threads as AudioEngine: play, stop and setAttributes may come from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "core/hooks.h"
#include "platform/audio/audio_engine.h"

namespace kivo::audio {

class LoadedAudioEngine final : public AudioEngine {
public:
    explicit LoadedAudioEngine(LogSink* log = nullptr);
    ~LoadedAudioEngine() override;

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

private:
    LogSink* log_;
    std::unique_ptr<AudioEngine> owned_;
    // Set once, by the first openDevice(); read by the calls of any thread.
    std::atomic<AudioEngine*> engine_{nullptr};
};

}  // namespace kivo::audio
