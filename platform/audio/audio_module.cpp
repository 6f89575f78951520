#include "platform/audio/audio_module.h"

#include <type_traits>

#include "platform/audio/openal_engine.h"

extern "C" __attribute__((visibility("default"))) kivo::audio::AudioEngine* kivo_open_audio_engine(
    kivo::LogSink* log) {
    return new kivo::audio::OpenAlEngine(log);
}

// The declaration the program looks the entry point up by.
static_assert(std::is_same_v<decltype(&kivo_open_audio_engine), KivoOpenAudioEngine>);
