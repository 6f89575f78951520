// The audio output that sounds play through: an output device, sounds loaded from stream files
// (wav, ogg, flac, mp3 as libsndfile reads them) or module files (mod, xm, it, s3m through
// libopenmpt), played from their start, looped, stopped, and changed in frequency, volume and
// pan. Implemented over OpenAL Soft (OpenAlEngine); tests of the sound table use a recording
// fake. Plain C++: the runtime sees no audio library.
//
// Threads: openDevice, closeDevice, setMasterVolume, load and freeAll are called by one thread
// (the main thread) and may wait for the engine. play, stop and setAttributes may be called from
// any thread (set-variable calls them under the variable lock): they queue the request for the
// engine's own thread and return without waiting on the audio library.
#pragma once

#include <string>

namespace kivo::audio {

// Names a loaded sound until freeAll() or closeDevice(); 0 names none. Never reused in a run.
using SoundId = unsigned;

// What a loaded file holds, for log lines.
struct SoundInfo {
    std::string kind;  // "stream" or "module"
    int sampleRate = 0;
    int channels = 0;
    double seconds = -1.0;  // -1: unknown
};

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // Opens the default output device. False, with `error`, when there is none.
    virtual bool openDevice(std::string& error) = 0;
    virtual bool deviceOpen() const = 0;
    // The device's name, for the log.
    virtual std::string deviceName() const = 0;
    // Stops and frees every sound, then closes the device.
    virtual void closeDevice() = 0;
    // Master volume, 0 to 100.
    virtual void setMasterVolume(int percent) = 0;

    // Loads a file as a stream, else as a module; a looping sound starts again from its
    // beginning when it ends. 0, with `error`, when the file is neither or cannot be read.
    virtual SoundId load(const std::string& path, bool looping, std::string& error,
                         SoundInfo* info = nullptr) = 0;
    // Stops and frees every loaded sound.
    virtual void freeAll() = 0;

    // Plays the sound from its beginning (also when it is playing).
    virtual void play(SoundId sound) = 0;
    virtual void stop(SoundId sound) = 0;
    // frequency in Hz (0: the file's own rate, -1: keep), volume 0 to 100 (-1: keep), pan -100
    // (left) to 100 (right). The caller limits the values.
    virtual void setAttributes(SoundId sound, int frequency, int volume, int pan) = 0;

    // True while the sound plays (requests still queued count as done); tests and the
    // command-line check wait on it.
    virtual bool playing(SoundId sound) const = 0;
};

}  // namespace kivo::audio
