/*
 * Passes calls on to an engine that a function in a shared library creates at run time. openDevice
 * finds the library, loads it, looks the function up and publishes the new engine through an
 * atomic pointer. The other methods read that pointer once per call and give a neutral answer
 * while it is null. Nothing resets the pointer, so the engine outlives closeDevice and a later
 * openDevice goes straight to it.
 */
#include "platform/audio/loaded_audio_engine.h"

#include <dlfcn.h>

#include "platform/audio/audio_module.h"
#include "platform/files/file_locations.h"

namespace kivo::audio {

LoadedAudioEngine::LoadedAudioEngine(LogSink* log) : log_(log) {}

// The engine goes before the part would; the part itself stays loaded (its threads are joined
// by the engine's destructor).
LoadedAudioEngine::~LoadedAudioEngine() = default;

bool LoadedAudioEngine::openDevice(std::string& error) {
    if (AudioEngine* engine = engine_.load()) return engine->openDevice(error);
    const auto part = files::FileLocations::forThisProgram().moduleFile(KIVO_AUDIO_PART_FILE);
    if (!part) {
        error = std::string("the sound part ") + KIVO_AUDIO_PART_FILE + " is not installed";
        return false;
    }
    // RTLD_NOW resolves the functions the part needs here, so a missing one fails with a message
    // instead of ending the program at a later call. RTLD_LOCAL keeps its symbols out of the
    // lookups of other libraries.
    void* handle = ::dlopen(part->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "the sound part " + part->string() +
                " cannot be loaded: " + (why ? why : "unknown error");
        return false;
    }
    const auto open = reinterpret_cast<KivoOpenAudioEngine>(::dlsym(handle, KIVO_AUDIO_PART_ENTRY));
    if (open == nullptr) {
        error = "the sound part " + part->string() + " has no entry point";
        return false;
    }
    // Ownership is settled before the pointer is published, so a thread that sees the pointer sees
    // a finished engine. It stays published when the device fails to open, and the next attempt
    // skips the loading.
    owned_.reset(open(log_));
    engine_.store(owned_.get());
    return owned_->openDevice(error);
}

bool LoadedAudioEngine::deviceOpen() const {
    AudioEngine* engine = engine_.load();
    return engine && engine->deviceOpen();
}

std::string LoadedAudioEngine::deviceName() const {
    AudioEngine* engine = engine_.load();
    return engine ? engine->deviceName() : std::string();
}

void LoadedAudioEngine::closeDevice() {
    if (AudioEngine* engine = engine_.load()) engine->closeDevice();
}

void LoadedAudioEngine::setMasterVolume(int percent) {
    if (AudioEngine* engine = engine_.load()) engine->setMasterVolume(percent);
}

SoundId LoadedAudioEngine::load(const std::string& path, bool looping, std::string& error,
                                SoundInfo* info) {
    if (AudioEngine* engine = engine_.load()) return engine->load(path, looping, error, info);
    error = "no sound output device is open";
    return 0;
}

void LoadedAudioEngine::freeAll() {
    if (AudioEngine* engine = engine_.load()) engine->freeAll();
}

void LoadedAudioEngine::play(SoundId sound) {
    if (AudioEngine* engine = engine_.load()) engine->play(sound);
}

void LoadedAudioEngine::stop(SoundId sound) {
    if (AudioEngine* engine = engine_.load()) engine->stop(sound);
}

void LoadedAudioEngine::setAttributes(SoundId sound, int frequency, int volume, int pan) {
    if (AudioEngine* engine = engine_.load()) engine->setAttributes(sound, frequency, volume, pan);
}

bool LoadedAudioEngine::playing(SoundId sound) const {
    AudioEngine* engine = engine_.load();
    return engine && engine->playing(sound);
}

}  // namespace kivo::audio
