// The sound table: slots 1 to 1023, filled at every Initialise by the honoured SOUND lines of
// kivo.ini in file order, each holding a loaded sound or nothing; and the sound outputs of
// set-variable (play from the start, or stop for typeText "S") and of SETSOUND (frequency,
// volume, pan).
//
// The output device opens at the first Initialise that has sound on and a SOUND line, and stays
// open until exit; a device that cannot open is one log line and sound stays off until the next
// reload (a cockpit without speakers still flies). A file that cannot be loaded leaves its slot
// empty with a log line naming it; the numbers of later lines do not shift.
//
// SOUND lines name their files upper-cased and without blanks, as every kivo.ini line is read.
// Since Linux file names keep case and blanks, a name that does not exist as written is matched
// folder by folder against the names there compared in upper case without blanks. A relative
// name is looked for in the working folder, then in the folder of kivo.ini.
//
// initialise(), stop() and shutdown() run on the main thread while no script runs; output() and
// setAttributes() run on any thread under the variable lock and only queue work for the engine.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "platform/audio/audio_engine.h"
#include "runtime/settings.h"

namespace kivo {

class SoundTable {
public:
    static constexpr int kSlots = 1023;

    struct Slot {
        audio::SoundId sound = 0;  // 0: empty
        std::string path;          // the file as found
        audio::SoundInfo info;
    };

    SoundTable(audio::AudioEngine& engine, LogSink& log);

    // Initialise: empties the slots; with sound on and SOUND lines, opens the device if needed,
    // sets the master volume and loads every line into its slot.
    void initialise(const Settings& settings);
    // Link kind SOUND: n from 1 to 1023 with a loaded slot plays it from its start, or stops it.
    void output(int n, bool stop);
    // SETSOUND, values already limited: frequency and volume -1 keep the current value.
    void setAttributes(int n, int frequency, int volume, int pan);
    // Reload: stops and frees every sound and empties the slots.
    void stop();
    // Exit: stop(), then the device closes.
    void shutdown();

    const Slot& slot(int n) const;
    // The last sound that was played, stopped or changed; 0 before any.
    int lastUsed() const { return lastUsed_; }

private:
    audio::AudioEngine& engine_;
    LogSink& log_;
    std::array<Slot, kSlots + 1> slots_{};
    int lastUsed_ = 0;
};

// "path (stream, 44100 Hz, 2 channels, 1.50 s)", for messages.
std::string describeSound(const SoundTable::Slot& slot);

// The file a SOUND line names: `name` as written in the first folder where it exists, else the
// first match compared in upper case without blanks, else `name` in the first folder.
std::filesystem::path findSoundFile(const std::string& name,
                                    const std::vector<std::filesystem::path>& folders);

}  // namespace kivo
