/*
 * Passes the runtime's life-cycle calls and link outputs on to a sound table and a key-sequence
 * output, which hold all the state. Both are filled from the same settings object, and stopping or
 * shutting down handles the sounds first, then the keys.
 */
#include "runtime/sound_keys_part.h"

namespace kivo {

SoundKeysPart::SoundKeysPart(audio::AudioEngine& engine,
                             KeySequenceOutput::KeyboardFactory keyboards, LogSink& log)
    : sounds_(engine, log), keys_(std::move(keyboards), log) {}

void SoundKeysPart::initialise(RuntimeContext& ctx) {
    sounds_.initialise(ctx.settings());
    keys_.configure(ctx.settings());
}

void SoundKeysPart::stop(RuntimeContext&) {
    sounds_.stop();
    keys_.clear();
}

void SoundKeysPart::shutdown(RuntimeContext&) {
    sounds_.shutdown();
    keys_.shutdown();
}

void SoundKeysPart::soundOutput(int soundNumber, bool stop) {
    sounds_.output(soundNumber, stop);
}

void SoundKeysPart::setSound(int soundNumber, int frequency, int volume, int pan) {
    sounds_.setAttributes(soundNumber, frequency, volume, pan);
}

void SoundKeysPart::keySequence(int sequenceNumber) {
    keys_.send(sequenceNumber);
}

}  // namespace kivo
