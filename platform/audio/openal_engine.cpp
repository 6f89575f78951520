/*
 * Turns calls into requests in a ring that one audio thread drains, carrying them out between
 * rounds of refilling the playing sources. push() queues and returns, while call() queues a
 * function and blocks until it has run; both do nothing unless openDevice() has started run() and
 * closeDevice() has not ended it. handle() leads to start() or halt(), which move a voice between
 * a sound and the idle pool. start() and service() feed voices through queueBlock(), which pulls
 * frames from the decoder.
 */
#include "platform/audio/openal_engine.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/sound_decoder.h"

namespace kivo::audio {

namespace {

constexpr ALCint kDeviceRate = 44100;
constexpr std::size_t kBuffersPerVoice = 4;
// The first block is small so that a sound starts at once; the others keep about a third of a
// second queued, which rides out a busy machine.
constexpr std::size_t kFirstFrames = 1024;
// At 44100 Hz, 1024 + 3 * 4096 = 13312 frames are queued right after a start, about 0.30 s, and
// later up to 4 * 4096 = 16384, about 0.37 s. At twice the pitch they last half as long.
constexpr std::size_t kBlockFrames = 4096;
// How often the audio thread refills the voices while any sound plays.
constexpr auto kServicePeriod = std::chrono::milliseconds(10);

// One slot of the ring. `job` points at a function on the stack of the thread waiting in call(),
// so it must run before that thread is let go. For frequency and volume, -1 keeps the current
// value.
struct Request {
    enum class Op : std::uint8_t { Play, Stop, Attributes, Job };
    Op op = Op::Play;
    SoundId id = 0;
    int frequency = -1;
    int volume = -1;
    int pan = 0;
    std::function<void()>* job = nullptr;
};

struct Voice {
    ALuint source = 0;
    std::array<ALuint, kBuffersPerVoice> buffers{};
};

// `active` points at these objects while they have a voice, so halt() must come before one is
// erased from `sounds`. Frequency, volume and pan outlive the voice and are applied again at each
// start.
struct Sound {
    std::string path;
    bool looping = false;
    std::unique_ptr<SoundDecoder> decoder;
    int frequency = 0;  // 0: the file's own rate
    int volume = 100;
    int pan = 0;
    std::optional<Voice> voice;  // while playing
    std::vector<ALuint> freeBuffers;
    std::size_t framesSinceStart = 0;  // of the current pass through the file
    bool ended = false;                // the decoder has given its last frame
    bool problemLogged = false;
};

}  // namespace

struct OpenAlEngine::Impl {
    LogSink* log = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::string name;
    bool stereoAngles = false;
    bool disconnectKnown = false;
    std::thread thread;
    std::atomic<SoundId> nextId{1};
    std::atomic<std::int64_t> lastStartNs{0};

    // The request ring: the only state shared with other threads, guarded by queueMutex.
    std::mutex queueMutex;
    std::condition_variable queueWake;
    std::condition_variable queueSpace;
    std::array<Request, kQueueLimit> ring{};
    // The oldest request is at `head`, the next free slot at (head + count) % 1024: with head 1022
    // and count 3, that is slot 1.
    std::size_t head = 0;
    std::size_t count = 0;
    bool stopping = false;
    bool dropLogged = false;

    // Audio thread only.
    std::map<SoundId, std::unique_ptr<Sound>> sounds;
    std::vector<Sound*> active;
    std::vector<Voice> idleVoices;
    std::vector<Request> batch;
    std::vector<std::int16_t> block;
    bool voicesLogged = false;
    bool disconnectedLogged = false;

    void note(const std::string& line) {
        if (log) log->log(line);
    }

    // --- requests ------------------------------------------------------------------------

    bool push(const Request& r) {
        std::lock_guard lock(queueMutex);
        if (!thread.joinable() || stopping) return false;
        if (count == ring.size()) {
            if (!dropLogged) {
                dropLogged = true;
                note("Sound output: " + std::to_string(kQueueLimit) +
                     " sound requests are waiting; further ones are dropped");
            }
            return false;
        }
        ring[(head + count) % ring.size()] = r;
        // The audio thread takes everything queued when it wakes: only the first request of a
        // batch needs to wake it.
        if (count++ == 0) queueWake.notify_one();
        return true;
    }

    // Runs fn on the audio thread and waits for it; nothing when the device is closed.
    void call(const std::function<void()>& fn) {
        // The job and what it signals live on this stack, which works only because the function
        // waits until the job has run. Calling it on the audio thread would block for ever, as
        // that thread would wait for itself.
        std::mutex doneMutex;
        std::condition_variable doneWake;
        bool done = false;
        std::function<void()> job = [&] {
            fn();
            // Notified with the lock held: otherwise the waiter could see `done`, return and
            // destroy doneWake while notify_one() still uses it.
            std::lock_guard lock(doneMutex);
            done = true;
            doneWake.notify_one();
        };
        {
            std::unique_lock lock(queueMutex);
            // Unlike push(), a full ring makes the caller wait, since a dropped job would leave
            // its result unset. closeDevice() sets `stopping`, which ends this wait too.
            queueSpace.wait(lock, [this] { return count < ring.size() || stopping; });
            if (!thread.joinable() || stopping) return;
            Request r;
            r.op = Request::Op::Job;
            r.job = &job;
            ring[(head + count) % ring.size()] = r;
            ++count;
            queueWake.notify_one();
        }
        std::unique_lock lock(doneMutex);
        doneWake.wait(lock, [&] { return done; });
    }

    // --- the audio thread ----------------------------------------------------------------

    void run() {
        alcMakeContextCurrent(context);
        alDistanceModel(AL_NONE);
        batch.reserve(ring.size());
        std::unique_lock lock(queueMutex);
        while (true) {
            auto ready = [this] { return count > 0 || stopping; };
            if (active.empty()) {
                queueWake.wait(lock, ready);
            } else {
                queueWake.wait_for(lock, kServicePeriod, ready);
            }
            batch.clear();
            for (; count > 0; --count, head = (head + 1) % ring.size())
                batch.push_back(ring[head]);
            // Read under the same lock as the batch: once `stopping` is set nothing more is
            // queued, so the last batch holds all that was accepted, and a thread blocked in
            // call() still gets its job run.
            const bool stop = stopping;
            lock.unlock();
            queueSpace.notify_all();
            for (const Request& r : batch)
                handle(r);
            service();
            lock.lock();
            if (stop) break;
        }
        lock.unlock();
        // The order matters: halting puts each voice into idleVoices, where the loop below finds
        // it, and a source goes before its buffers because OpenAL refuses to delete a buffer still
        // attached to a source.
        haltAll();
        sounds.clear();
        for (Voice& v : idleVoices) {
            alDeleteSources(1, &v.source);
            alDeleteBuffers(static_cast<ALsizei>(v.buffers.size()), v.buffers.data());
        }
        idleVoices.clear();
        alcMakeContextCurrent(nullptr);
    }

    Sound* find(SoundId id) {
        auto it = sounds.find(id);
        return it == sounds.end() ? nullptr : it->second.get();
    }

    void handle(const Request& r) {
        if (r.op == Request::Op::Job) {
            (*r.job)();
            return;
        }
        Sound* s = find(r.id);
        if (!s) return;
        switch (r.op) {
            case Request::Op::Play:
                start(*s);
                break;
            case Request::Op::Stop:
                halt(*s);
                break;
            case Request::Op::Attributes:
                if (r.frequency != -1) s->frequency = r.frequency;
                if (r.volume != -1) s->volume = r.volume;
                s->pan = r.pan;
                if (s->voice) applyAttributes(*s);
                break;
            case Request::Op::Job:
                break;
        }
    }

    void problem(Sound& s, const std::string& text) {
        if (s.problemLogged) return;
        s.problemLogged = true;
        note("Sound file " + s.path + ": " + text);
    }

    bool takeVoice(Sound& s) {
        // A pooled voice keeps the settings of its last sound, which is why start() applies the
        // attributes before playing.
        if (!idleVoices.empty()) {
            s.voice = idleVoices.back();
            idleVoices.pop_back();
            return true;
        }
        alGetError();
        Voice v;
        alGenSources(1, &v.source);
        if (alGetError() != AL_NO_ERROR) {
            if (!voicesLogged) {
                voicesLogged = true;
                note("Sound output: no free voice, " + std::to_string(active.size()) +
                     " sounds already play; " + s.path + " is not played");
            }
            return false;
        }
        alGenBuffers(static_cast<ALsizei>(v.buffers.size()), v.buffers.data());
        if (alGetError() != AL_NO_ERROR) {
            alDeleteSources(1, &v.source);
            return false;
        }
        alSourcei(v.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(v.source, AL_ROLLOFF_FACTOR, 0.0f);
        s.voice = v;
        return true;
    }

    // Needs s.voice to be set. A frequency of 22050 for a 44100 Hz file gives pitch 0.5, half
    // speed and an octave lower; volume 50 gives gain 0.5.
    void applyAttributes(Sound& s) {
        const ALuint src = s.voice->source;
        const float rate = static_cast<float>(s.decoder->sampleRate());
        const float pitch = s.frequency > 0 ? static_cast<float>(s.frequency) / rate : 1.0f;
        alSourcef(src, AL_PITCH, pitch);
        alSourcef(src, AL_GAIN, static_cast<float>(s.volume) / 100.0f);
        constexpr float kPi = std::numbers::pi_v<float>;
        const float p = std::clamp(static_cast<float>(s.pan) / 100.0f, -1.0f, 1.0f);
        if (s.decoder->channels() == 1) {
            // A point on a circle round the listener, from far left through ahead to far right.
            const float angle = p * kPi / 2.0f;
            // Pan -100 gives (-1, 0, 0), 0 gives (0, 0, -1) straight ahead, and 50 about (0.71, 0,
            // -0.71). The distance stays 1, so only the direction changes.
            alSource3f(src, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
        } else if (stereoAngles) {
            // The two channels start 30 degrees either side and both swing to the panned side.
            float angles[2] = {kPi / 6.0f, -kPi / 6.0f};
            // Positive angles are to the left. The channel farther from the panned side swings 120
            // degrees and the nearer one 60, so they meet: pan 100 gives 30 - 120 and -30 - 60,
            // both -90; pan 50 gives -30 and -60.
            if (p >= 0.0f) {
                angles[0] -= 2.0f * kPi / 3.0f * p;
                angles[1] -= kPi / 3.0f * p;
            } else {
                angles[0] += kPi / 3.0f * -p;
                angles[1] += 2.0f * kPi / 3.0f * -p;
            }
            alSourcefv(src, AL_STEREO_ANGLES, angles);
        }
    }

    // Decodes up to `frames` frames into a free buffer of the voice and queues it.
    bool queueBlock(Sound& s, std::size_t frames) {
        if (s.ended || s.freeBuffers.empty()) return false;
        const std::size_t channels = static_cast<std::size_t>(s.decoder->channels());
        block.resize(frames * channels);
        std::size_t got = 0;
        // Reading goes on over the end of a looping file, so a repeat leaves no gap: a 1000-frame
        // loop fills 4096 frames with four passes and 96 frames of a fifth. Without looping the
        // last block is shorter.
        while (got < frames) {
            const std::size_t n = s.decoder->read(block.data() + got * channels, frames - got);
            if (n > 0) {
                got += n;
                s.framesSinceStart += n;
                continue;
            }
            // A looping sound starts again; an empty file would loop without giving a frame.
            std::string error;
            if (s.looping && s.framesSinceStart > 0 && s.decoder->rewind(error)) {
                s.framesSinceStart = 0;
                continue;
            }
            if (!error.empty()) problem(s, error);
            s.ended = true;
            break;
        }
        if (got == 0) return false;
        // Taken only now that there are frames, so the return above loses no buffer.
        // alBufferData() copies the samples, which lets `block` serve every sound.
        const ALuint buffer = s.freeBuffers.back();
        s.freeBuffers.pop_back();
        alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, block.data(),
                     static_cast<ALsizei>(got * channels * sizeof(std::int16_t)),
                     s.decoder->sampleRate());
        alSourceQueueBuffers(s.voice->source, 1, &buffer);
        return true;
    }

    void start(Sound& s) {
        if (!s.voice && !takeVoice(s)) return;
        const ALuint src = s.voice->source;
        // The sound may be playing already. A source must be stopped before its buffers can be
        // detached, and setting AL_BUFFER to 0 drops the whole queue, so all four buffers are free
        // again.
        alSourceStop(src);
        alSourcei(src, AL_BUFFER, 0);
        s.freeBuffers.assign(s.voice->buffers.begin(), s.voice->buffers.end());
        std::string error;
        if (!s.decoder->rewind(error)) {
            problem(s, "cannot be played: " + error);
            halt(s);
            return;
        }
        s.ended = false;
        s.framesSinceStart = 0;
        applyAttributes(s);
        if (!queueBlock(s, kFirstFrames)) {
            halt(s);
            return;
        }
        // Playing begins with the one short block; the other buffers are filled afterwards, so
        // decoding them does not delay the start.
        alSourcePlay(src);
        lastStartNs = std::chrono::steady_clock::now().time_since_epoch().count();
        while (queueBlock(s, kBlockFrames)) {
        }
        if (std::find(active.begin(), active.end(), &s) == active.end()) active.push_back(&s);
    }

    // Also works on a sound without a voice. It always takes the sound out of `active`, which
    // haltAll() relies on to finish, and releases the decoder so that a stream file is not held
    // open.
    void halt(Sound& s) {
        if (s.voice) {
            alSourceStop(s.voice->source);
            alSourcei(s.voice->source, AL_BUFFER, 0);
            idleVoices.push_back(*s.voice);
            s.voice.reset();
        }
        s.decoder->release();
        active.erase(std::remove(active.begin(), active.end(), &s), active.end());
    }

    void haltAll() {
        while (!active.empty())
            halt(*active.back());
    }

    void service() {
        if (active.empty()) return;
        if (disconnectKnown) {
            ALCint connected = 1;
            alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
            if (!connected) {
                if (!disconnectedLogged) {
                    disconnectedLogged = true;
                    note("Sound output: the device " + name + " was disconnected");
                }
                haltAll();
                return;
            }
        }
        // `i` moves on only when the sound stays: halt() erases the entry and the next one slides
        // into its place.
        for (std::size_t i = 0; i < active.size();) {
            Sound& s = *active[i];
            const ALuint src = s.voice->source;
            ALint processed = 0;
            alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
            for (; processed > 0; --processed) {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(src, 1, &buffer);
                s.freeBuffers.push_back(buffer);
            }
            while (queueBlock(s, kBlockFrames)) {
            }
            ALint queued = 0;
            ALint state = 0;
            alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
            alGetSourcei(src, AL_SOURCE_STATE, &state);
            // Only a decoder that has ended leaves the queue empty, since queueBlock() would
            // otherwise have refilled it just now.
            if (queued == 0) {
                halt(s);  // played to its end; removes it from `active`
                continue;
            }
            // The voice ran dry before it was refilled (a busy machine): it goes on.
            if (state != AL_PLAYING) alSourcePlay(src);
            ++i;
        }
    }
};

OpenAlEngine::OpenAlEngine(LogSink* log) : impl_(std::make_unique<Impl>()) {
    impl_->log = log;
}

OpenAlEngine::~OpenAlEngine() {
    closeDevice();
}

bool OpenAlEngine::openDevice(std::string& error) {
    Impl& a = *impl_;
    if (a.device) return true;
    a.device = alcOpenDevice(nullptr);
    if (!a.device) {
        error = "no sound output device could be opened";
        return false;
    }
    const ALCint attributes[] = {ALC_FREQUENCY, kDeviceRate, 0};
    a.context = alcCreateContext(a.device, attributes);
    if (!a.context) {
        error = "the sound output device refused a context";
        alcCloseDevice(a.device);
        a.device = nullptr;
        return false;
    }
    const ALCchar* name = alcGetString(a.device, ALC_DEVICE_SPECIFIER);
    a.name = name ? name : "(unnamed)";
    a.disconnectKnown = alcIsExtensionPresent(a.device, "ALC_EXT_disconnect") == ALC_TRUE;
    {
        // The extension list belongs to the context: asked with it current, then let go.
        alcMakeContextCurrent(a.context);
        a.stereoAngles = alIsExtensionPresent("AL_EXT_STEREO_ANGLES") == AL_TRUE;
        alcMakeContextCurrent(nullptr);
    }
    std::lock_guard lock(a.queueMutex);
    a.stopping = false;
    a.dropLogged = false;
    a.thread = std::thread([&a] { a.run(); });
    return true;
}

bool OpenAlEngine::deviceOpen() const {
    return impl_->device != nullptr;
}

std::string OpenAlEngine::deviceName() const {
    return impl_->name;
}

void OpenAlEngine::closeDevice() {
    Impl& a = *impl_;
    if (!a.device) return;
    {
        std::lock_guard lock(a.queueMutex);
        a.stopping = true;
        a.queueWake.notify_one();
        a.queueSpace.notify_all();
    }
    // Joined without the lock, which run() needs to take its last batch. The context and the
    // device go afterwards, since the thread uses both until it ends.
    if (a.thread.joinable()) a.thread.join();
    alcDestroyContext(a.context);
    alcCloseDevice(a.device);
    a.context = nullptr;
    a.device = nullptr;
    std::lock_guard lock(a.queueMutex);
    a.count = 0;
}

void OpenAlEngine::setMasterVolume(int percent) {
    // The gain belongs to the context, so it is gone after closeDevice() and has to be set again
    // once a device is open.
    const float gain = static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f;
    impl_->call([gain] { alListenerf(AL_GAIN, gain); });
}

SoundId OpenAlEngine::load(const std::string& path, bool looping, std::string& error,
                           SoundInfo* info) {
    Impl& a = *impl_;
    if (!a.device) {
        error = "the sound output is not open";
        return 0;
    }
    auto sound = std::make_unique<Sound>();
    // The file is opened and checked on the calling thread, so a slow disk does not hold up the
    // refilling. Once call() has stored the sound, it belongs to the audio thread.
    sound->decoder = openSoundFile(path, error);
    if (!sound->decoder) return 0;
    sound->path = path;
    sound->looping = looping;
    if (info) *info = sound->decoder->info();
    const SoundId id = a.nextId++;
    a.call([&] { a.sounds.emplace(id, std::move(sound)); });
    return id;
}

void OpenAlEngine::freeAll() {
    Impl& a = *impl_;
    a.call([&a] {
        a.haltAll();
        a.sounds.clear();
    });
}

void OpenAlEngine::play(SoundId sound) {
    Request r;
    r.op = Request::Op::Play;
    r.id = sound;
    impl_->push(r);
}

void OpenAlEngine::stop(SoundId sound) {
    Request r;
    r.op = Request::Op::Stop;
    r.id = sound;
    impl_->push(r);
}

void OpenAlEngine::setAttributes(SoundId sound, int frequency, int volume, int pan) {
    Request r;
    r.op = Request::Op::Attributes;
    r.id = sound;
    r.frequency = frequency;
    r.volume = volume;
    r.pan = pan;
    impl_->push(r);
}

bool OpenAlEngine::playing(SoundId sound) const {
    Impl& a = *impl_;
    bool result = false;
    // Queued behind the requests made before it, so their effect is seen. A sound that has run out
    // counts as playing until service() halts it.
    a.call([&] {
        Sound* s = a.find(sound);
        result = s && s->voice.has_value();
    });
    return result;
}

std::chrono::steady_clock::time_point OpenAlEngine::lastStart() const {
    // The stored number is the clock's own tick count, so it needs no conversion; it is 0 before
    // the first start.
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(impl_->lastStartNs.load()));
}

}  // namespace kivo::audio
