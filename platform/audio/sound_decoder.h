// Decoding of sound files into 16-bit samples, a small block at a time: stream files through
// libsndfile (read from the file while playing, so a long file never sits whole in memory) and
// module files through libopenmpt (held in memory, as a module must be, and rendered at
// 44100 Hz). More than two channels are mixed down to two.
//
// A decoder is used by one thread at a time: opened (probed) by the loader, then handed to the
// audio thread that plays it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/audio_engine.h"

namespace kivo::audio {

class SoundDecoder {
public:
    virtual ~SoundDecoder() = default;
    const SoundInfo& info() const { return info_; }
    int sampleRate() const { return info_.sampleRate; }
    int channels() const { return info_.channels; }  // 1 or 2

    // Reads up to `frames` frames of interleaved samples into `out` (room for frames *
    // channels()); fewer at the end of the sound, 0 after it or after a read error.
    virtual std::size_t read(std::int16_t* out, std::size_t frames) = 0;
    // Goes back to the first frame, taking up the file again after release(). False, with
    // `error`, when the file cannot be read any more.
    virtual bool rewind(std::string& error) = 0;
    // Lets go of what only playing needs (a stream closes its file).
    virtual void release() {}

protected:
    SoundInfo info_;
};

// Module files larger than this are refused: a module is held whole in memory.
inline constexpr std::uintmax_t kModuleSizeLimit = 64ull * 1024 * 1024;
// The rate modules are rendered at.
inline constexpr int kModuleRate = 44100;

// Opens `path` as a stream file, else as a module file; the stream's file is closed again until
// the sound plays. Nothing, with `error`, when it is neither or cannot be read.
std::unique_ptr<SoundDecoder> openSoundFile(const std::string& path, std::string& error);

}  // namespace kivo::audio
