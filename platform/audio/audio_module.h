// The entry point of kivo_audio_openal.so, the sound output over OpenAL Soft, libsndfile and
// libopenmpt as a loadable part: LoadedAudioEngine loads it (dlopen) when it opens its first
// output device and finds this function by its name. The engine it returns is an OpenAlEngine
// owned by the caller (deleted through AudioEngine's virtual destructor); the part stays loaded
// for as long as the program runs.
#pragma once

#include "core/hooks.h"
#include "platform/audio/audio_engine.h"

#define KIVO_AUDIO_PART_FILE "kivo_audio_openal.so"
#define KIVO_AUDIO_PART_ENTRY "kivo_open_audio_engine"

extern "C" {
// `log` (may be null) as OpenAlEngine's.
using KivoOpenAudioEngine = kivo::audio::AudioEngine* (*)(kivo::LogSink* log);
}
