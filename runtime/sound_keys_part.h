// Sounds and key sequences as a part of the runtime: the sound table and the key-sequence table
// are filled at every Initialise from the settings, serve the SOUND, KEYS and USB_KEYS outputs
// and SETSOUND while a script runs, are emptied at reload and closed at exit; at both, the keys
// a key sequence still holds down are released.
//
// Owned by the program's main() and living on the main thread; the LinkOutputs calls come from
// any thread under the variable lock and only queue work for the audio and key threads.
#pragma once

#include "core/hooks.h"
#include "runtime/key_sequence_output.h"
#include "runtime/runtime_part.h"
#include "runtime/sound_table.h"

namespace kivo {

class SoundKeysPart : public RuntimePart, public LinkOutputs {
public:
    SoundKeysPart(audio::AudioEngine& engine, KeySequenceOutput::KeyboardFactory keyboards,
                  LogSink& log);
    std::string_view partName() const override { return "sound-keys"; }

    void initialise(RuntimeContext& ctx) override;
    LinkOutputs* linkOutputs() override { return this; }
    void stop(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    void soundOutput(int soundNumber, bool stop) override;
    void setSound(int soundNumber, int frequency, int volume, int pan) override;
    void keySequence(int sequenceNumber) override;

    SoundTable& sounds() { return sounds_; }
    KeySequenceOutput& keys() { return keys_; }

private:
    SoundTable sounds_;
    KeySequenceOutput keys_;
};

}  // namespace kivo
