/*
 * Turns the SOUND lines of the settings into loaded engine sounds and plays, stops or changes them
 * by number. Filling the table finds each file on disk, first by its exact name and then by a
 * loose comparison, and stores the engine's id in the slot of that number. Later calls go through
 * that id, and an id of 0 makes them do nothing. Sounds are freed by stop(), so it has to run
 * before the table is filled again.
 */
#include "runtime/sound_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "core/functions.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// A name as kivo.ini lines are read: upper case, no blanks.
std::string comparable(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t') continue;
        // The cast to unsigned char is needed because toupper() is undefined for negative values,
        // which bytes above 127 can be. "My Horn.wav" becomes "MYHORN.WAV".
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    return fs::exists(p, ec);
}

// Follows `relative` from `start`, each missing part replaced by the first name of its folder
// that reads the same in upper case without blanks.
std::optional<fs::path> matchLoosely(const fs::path& start, const fs::path& relative) {
    fs::path current = start;
    for (const fs::path& part : relative) {
        // "." and ".." are taken as they stand, because a directory listing does not contain them.
        if (part == "." || part == ".." || pathExists(current / part)) {
            current /= part;
            continue;
        }
        const std::string wanted = comparable(part.string());
        std::vector<std::string> hits;
        std::error_code ec;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (comparable(name) == wanted) hits.push_back(name);
        }
        if (hits.empty()) return std::nullopt;
        // Directory order is unspecified, so sorting keeps the choice stable: of "horn.wav" and
        // "Horn.wav", the second wins, as capitals sort first.
        std::sort(hits.begin(), hits.end());
        current /= hits.front();
    }
    return pathExists(current) ? std::optional<fs::path>(current) : std::nullopt;
}

std::string describe(const audio::SoundInfo& info) {
    std::string text = info.kind + ", " + std::to_string(info.sampleRate) + " Hz, " +
                       std::to_string(info.channels) +
                       (info.channels == 1 ? " channel" : " channels");
    // A negative length leaves the duration out of the text.
    if (info.seconds >= 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.2f s", info.seconds);
        text += seconds;
    }
    return text;
}

}  // namespace

fs::path findSoundFile(const std::string& name, const std::vector<fs::path>& folders) {
    const fs::path p(name);
    if (p.is_absolute()) {
        if (pathExists(p)) return p;
        // Without a match the name comes back as written, so that the load error can show it.
        return matchLoosely(p.root_path(), p.relative_path()).value_or(p);
    }
    // Exact names are tried in every folder before any loose match, so an exact file in the second
    // folder beats a loose match in the first.
    for (const fs::path& folder : folders) {
        if (pathExists(folder / p)) return folder / p;
    }
    for (const fs::path& folder : folders) {
        if (auto found = matchLoosely(folder, p)) return *found;
    }
    return folders.empty() ? p : folders.front() / p;
}

SoundTable::SoundTable(audio::AudioEngine& engine, LogSink& log) : engine_(engine), log_(log) {}

void SoundTable::initialise(const Settings& settings) {
    // This only forgets the ids; the engine's sounds are not freed here.
    slots_.fill(Slot{});
    lastUsed_ = 0;
    if (settings.soundDisable || settings.sounds.empty()) return;
    if (!engine_.deviceOpen()) {
        std::string error;
        if (!engine_.openDevice(error)) {
            log_.log("Sound output could not start: " + error +
                     "; sounds stay off until the next reload");
            return;
        }
        log_.log("Sound output started on \"" + engine_.deviceName() + "\"");
    }
    // The volume as read when the first honoured SOUND line came, as the line order decides.
    engine_.setMasterVolume(settings.soundStartVolume >= 0 ? settings.soundStartVolume
                                                           : settings.volume);

    std::error_code ec;
    std::vector<fs::path> folders{fs::current_path(ec)};
    const fs::path settingsFolder = fs::absolute(settings.fileName, ec).parent_path();
    // The settings folder is left out when it is the working folder, which would otherwise be
    // searched twice.
    if (!settingsFolder.empty() && settingsFolder != folders.front()) {
        folders.push_back(settingsFolder);
    }
    int loaded = 0;
    for (const SoundLine& line : settings.sounds) {
        if (line.number > kSlots) {
            log_.log(settings.fileName + ", line " + std::to_string(line.lineNumber) + ": only " +
                     std::to_string(kSlots) +
                     " sounds are kept; this and later SOUND lines are ignored");
            break;
        }
        const std::string where = "Sound " + std::to_string(line.number) + " (" +
                                  settings.fileName + ", line " + std::to_string(line.lineNumber) +
                                  "): ";
        Slot& slot = slots_[line.number];
        // The path is stored before loading, so a slot whose load fails still tells which file was
        // tried.
        slot.path = findSoundFile(line.file, folders).string();
        std::string error;
        slot.sound = engine_.load(slot.path, line.looping, error, &slot.info);
        if (slot.sound == 0) {
            log_.log(where + slot.path + ": " + error + "; the sound stays empty");
            continue;
        }
        ++loaded;
        if (line.hasAttributes) {
            // Values from a SOUND line are limited here, while setAttributes() expects its caller
            // to have done so.
            const SoundSettings s = limitSoundSettings(line.frequency, line.volume, line.pan);
            engine_.setAttributes(slot.sound, s.frequency, s.volume, s.pan);
        }
    }
    log_.log("Sound output: " + std::to_string(loaded) + " of " +
             std::to_string(std::min<std::size_t>(settings.sounds.size(), kSlots)) +
             " sounds loaded");
}

void SoundTable::output(int n, bool stop) {
    // Slot 0 is never played; the array has one extra element so that sound numbers index it
    // directly.
    if (n < 1 || n > kSlots || slots_[n].sound == 0) return;
    if (stop) {
        engine_.stop(slots_[n].sound);
    } else {
        engine_.play(slots_[n].sound);
    }
    lastUsed_ = n;
}

void SoundTable::setAttributes(int n, int frequency, int volume, int pan) {
    if (n < 1 || n > kSlots || slots_[n].sound == 0) return;
    engine_.setAttributes(slots_[n].sound, frequency, volume, pan);
    lastUsed_ = n;
}

void SoundTable::stop() {
    if (engine_.deviceOpen()) engine_.freeAll();
    slots_.fill(Slot{});
}

void SoundTable::shutdown() {
    // The sounds go first, since stop() frees them only while the device is open.
    stop();
    engine_.closeDevice();
}

const SoundTable::Slot& SoundTable::slot(int n) const {
    // One shared empty slot lets a number out of range return a valid reference.
    static const Slot kEmpty;
    return n >= 1 && n <= kSlots ? slots_[n] : kEmpty;
}

std::string describeSound(const SoundTable::Slot& slot) {
    return slot.path + " (" + describe(slot.info) + ")";
}

}  // namespace kivo
