/*
 * Checks the sound or key set-up by running the runtime's own output classes once, with no Runtime
 * made. takeOutputCheckOption() turns the command-line option into an OutputCheck.
 * runOutputCheck() then reads the settings file and passes number, settings and a printing log to
 * playSound() or typeKeys(). Both refuse a number the settings do not cover before they make any
 * output object, then wait in the calling thread until the output is done or a time limit passes,
 * and return the exit status.
 */
#include "apps/kivo/output_check.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/loaded_audio_engine.h"
#include "platform/files/file_locations.h"
#include "platform/keys/keyboard_output.h"
#include "runtime/key_sequence_output.h"
#include "runtime/settings.h"
#include "runtime/sound_table.h"

namespace kivo {

namespace {

using namespace std::chrono_literals;

// A looping sound plays this long; any other plays to its end, but no longer than the limit.
constexpr auto kLoopingPlayTime = 10s;
constexpr auto kPlayLimit = 10min;
// Without a WINDOW title the keys go to the focused window: time to click into the right one.
constexpr auto kFocusTime = 5s;

// Writes each log line to standard output in two calls, so the lock keeps a line and its newline
// together if several threads log. The flush shows the line at once even into a pipe, before the
// long waits below.
class PrintLog : public LogSink {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

int playSound(int n, const Settings& settings, LogSink& log) {
    const std::string& file = settings.fileName;
    if (settings.soundDisable) {
        log.log("Sound is off in " + file +
                ": a line SOUND_DISABLE=NO must come before the SOUND lines");
        return 1;
    }
    const int lines = static_cast<int>(settings.sounds.size());
    // Keeps n inside both the table's slots and the list of SOUND lines, which the index n - 1
    // further down relies on. With 3 SOUND lines, 1 to 3 pass and 4 is refused.
    if (n < 1 || n > SoundTable::kSlots || n > lines) {
        log.log(file + " has " + std::to_string(lines) + " SOUND lines; sound " +
                std::to_string(n) + " is none of them");
        return 1;
    }
    // Declared before the table that is built on it, so on every return the table is destroyed
    // first.
    audio::LoadedAudioEngine engine(&log);
    SoundTable table(engine, log);
    table.initialise(settings);
    const SoundTable::Slot& slot = table.slot(n);
    // A zero handle means there is nothing to play. It is put down to an empty slot only when the
    // device opened; without a device the zero says nothing about the SOUND line.
    if (slot.sound == 0) {
        if (engine.deviceOpen()) log.log("Sound " + std::to_string(n) + " is empty");
        table.shutdown();
        return 1;
    }
    const bool looping = settings.sounds[static_cast<std::size_t>(n - 1)].looping;
    log.log("Playing sound " + std::to_string(n) + ": " + describeSound(slot) +
            (looping ? ", looping" : ""));
    table.output(n, false);
    // The steady clock keeps the deadline right when the system time is changed. The loop looks
    // every 50 ms, so a sound that ends by itself is noticed up to that much late.
    const auto end = std::chrono::steady_clock::now() + (looping ? kLoopingPlayTime : kPlayLimit);
    while (engine.playing(slot.sound) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // The "10 s" is plain text: change it together with kLoopingPlayTime.
    log.log(looping ? "Sound " + std::to_string(n) + " stopped after 10 s"
                    : "Sound " + std::to_string(n) + " played");
    table.shutdown();
    return 0;
}

int typeKeys(int n, const Settings& settings, LogSink& log) {
    const std::string& file = settings.fileName;
    // The range is tested first because n then indexes keySequences directly; unlike the sounds,
    // the sequences are not shifted by one.
    if (n < 1 || n > kKeySequenceCount || settings.keySequences[n].empty()) {
        log.log("Key sequence " + std::to_string(n) + " is not set in " + file + " (a line #" +
                std::to_string(n) + "=keys)");
        return 1;
    }
    KeySequenceOutput keys(keys::openSystemKeyboard, log);
    keys.configure(settings);
    log.log("Key sequence " + std::to_string(n) + " \"" + settings.keySequences[n] +
            "\": " + describeKeySequence(keys.sequence(n)));
    if (settings.window.empty()) {
        // The "5 s" repeats kFocusTime and has to change with it.
        log.log("WINDOW is not set: the keys go to the focused window in 5 s");
        std::this_thread::sleep_for(kFocusTime);
    } else {
        log.log("Typing into the window \"" + settings.window + "\"");
    }
    keys.send(n);
    const bool done = keys.waitIdle(60s);
    keys.shutdown();
    // Becoming idle is not enough for success: the count also has to show that something was
    // typed.
    if (!done || keys.typedCount() == 0) return 1;
    log.log("Key sequence " + std::to_string(n) + " typed");
    return 0;
}

}  // namespace

bool takeOutputCheckOption(int argc, char** argv, int& i, std::optional<OutputCheck>& check) {
    OutputCheck c;
    if (std::strcmp(argv[i], "--play-sound") == 0) {
        c.kind = OutputCheck::Kind::PlaySound;
    } else if (std::strcmp(argv[i], "--type-keys") == 0) {
        c.kind = OutputCheck::Kind::TypeKeys;
    } else {
        return false;
    }
    const std::string option = argv[i];
    char* end = nullptr;
    const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    // With no word after the option, end is still null, so the argc test must come before *end is
    // read. "12" passes, while "12x" stops at the x and is refused. A number too large for long
    // comes back as the largest long and fails the upper limit, so the cast to int below always
    // fits.
    if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || n < 1 || n > 100000) {
        c.error = option + " needs a number (" + option + " N)";
    } else {
        c.number = static_cast<int>(n);
        // Steps over the number only when it was usable. After an error i stays on the option, and
        // the next word is left for the caller to read.
        ++i;
    }
    check = c;
    return true;
}

int runOutputCheck(const OutputCheck& check, const std::vector<std::string>& settingsArguments) {
    PrintLog log;
    // A wrong option ends here with status 2, before any settings file is looked for.
    if (!check.error.empty()) {
        std::fprintf(stderr, "kivo: %s\n", check.error.c_str());
        return 2;
    }
    const std::string programFolder =
        files::FileLocations::forThisProgram().programFolder().string();
    Settings settings;
    const std::string file = locateSettingsFile(settingsArguments, programFolder);
    const SettingsReadResult read = readSettingsFile(file, Settings{}, settings);
    if (!read.ok) {
        log.log(read.error);
        return 1;
    }
    log.log("Settings: " + file);
    return check.kind == OutputCheck::Kind::PlaySound ? playSound(check.number, settings, log)
                                                      : typeKeys(check.number, settings, log);
}

}  // namespace kivo
