// Board files on disk: reading one, writing its plain form, and the boards folder.
#include <algorithm>
#include <filesystem>

#include "core/file_io.h"
#include "devices/boards/board_file.h"

namespace kivo::devices::boards {

namespace {

constexpr std::size_t kMaxFileBytes = 64 * 1024;

}  // namespace

BoardFileResult readBoardFile(const std::string& path) {
    std::string why;
    bool longer = false;
    const auto bytes = readRegularFile(path, kMaxFileBytes, &why, &longer);
    if (!bytes || longer) {
        BoardFileResult r;
        r.file.path = path;
        // With bytes present only the length flag can have led here; without them, `why` holds the
        // reason.
        r.errors.push_back(BoardFileError{
            path, 0, {}, bytes ? "longer than 64 KiB: not a board file" : "cannot read: " + why});
        return r;
    }
    return parseBoardFile(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
}

// The board line goes first because an analogue name such as A0 means a pin number only once the
// kind is known (see parsePin).
std::string formatBoardFile(const BoardFile& f) {
    const BoardKind* k = f.kind;
    // Without a kind the plain pin number is written, which reads back without one.
    auto pin = [k](int p) { return k != nullptr ? k->pinWord(p) : std::to_string(p); };
    std::string out;
    if (k != nullptr) out += "board " + std::string(k->fileWord) + "\n";
    if (f.serial >= 0) out += "serial " + std::to_string(f.serial) + "\n";
    if (f.baud != 0) out += "baud " + std::to_string(f.baud) + "\n";
    for (const BoardItem& it : f.items) {
        const std::string n = std::to_string(it.number);
        switch (it.kind) {
            case ItemKind::Switch:
                out += "switch pin " + pin(it.pins[0]) + " input " + n;
                break;
            case ItemKind::Encoder:
                out += "encoder pins " + pin(it.pins[0]) + " " + pin(it.pins[1]) + " input " + n;
                // The literals here and below (4, 1000, 2000, 8) must equal the defaults in
                // BoardItem, or an option left out would read back as another value.
                if (it.detent != 4) out += " detent " + std::to_string(it.detent);
                break;
            case ItemKind::Output:
                out += "output pin " + pin(it.pins[0]) + " output " + n;
                if (it.inverted) out += " inverted";
                break;
            case ItemKind::Analog:
                out += "analog pin " + pin(it.pins[0]) + " channel " + n;
                break;
            case ItemKind::Servo:
                out += "servo pin " + pin(it.pins[0]) + " servo " + n;
                // Both limits are written when either differs: 1000 to 2300 gives "min 1000 max
                // 2300".
                if (it.shortestUs != 1000 || it.longestUs != 2000) {
                    out += " min " + std::to_string(it.shortestUs) + " max " +
                           std::to_string(it.longestUs);
                }
                break;
            case ItemKind::Display:
                out += "display din " + pin(it.pins[0]) + " clk " + pin(it.pins[1]) + " cs " +
                       pin(it.pins[2]) + " chips " + std::to_string(it.chips) + " digits " + n;
                // Two chips from digit 8 map digits 8 to 23: a last digit of 23 is written "digits
                // 8", one of 20 is written "digits 8-20".
                if (it.lastDigit != it.lastMappedDigit()) out += "-" + std::to_string(it.lastDigit);
                if (it.intensity != 8) out += " intensity " + std::to_string(it.intensity);
                break;
        }
        out += "\n";
    }
    return out;
}

// The pointer leads into `files`, so it holds only while that vector is left unchanged.
const BoardFile* BoardFolder::bySerial(int serial) const {
    for (const BoardFile& f : files) {
        if (f.serial == serial) return &f;
    }
    return nullptr;
}

BoardFolder loadBoardFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    BoardFolder result;
    std::error_code ec;
    std::vector<std::string> paths;
    // The error_code forms do not throw: for a missing folder `ec` is set at once and the loop
    // body never runs.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".board") paths.push_back(p.string());
    }
    // Directory order is unspecified. Sorting fixes the order of files and messages, and with it
    // which of two files with one serial counts as the first.
    std::sort(paths.begin(), paths.end());
    std::vector<BoardFile> read;
    for (const std::string& p : paths) {
        BoardFileResult r = readBoardFile(p);
        if (r.ok()) {
            read.push_back(std::move(r.file));
        } else {
            for (BoardFileError& e : r.errors)
                result.errors.push_back(std::move(e));
        }
    }
    // Two files for one board: neither is taken, since either may be the wrong one.
    for (const BoardFile& f : read) {
        const auto first = std::find_if(read.begin(), read.end(),
                                        [&](const BoardFile& o) { return o.serial == f.serial; });
        // The search finds at least `f` itself, so the addresses are compared. With three files of
        // one serial, the second and the third each give an error naming the first.
        if (&*first != &f) {
            result.errors.push_back(BoardFileError{f.path,
                                                   0,
                                                   {},
                                                   "serial " + std::to_string(f.serial) +
                                                       " is also the serial of " + first->path +
                                                       "; neither file is used"});
            continue;
        }
        // The first file of such a group arrives here without an error; this test leaves it out
        // too.
        const bool shared = std::any_of(read.begin(), read.end(), [&](const BoardFile& o) {
            return &o != &f && o.serial == f.serial;
        });
        // Copied, not moved: later rounds still search `read` and name the path of its first file.
        if (!shared) result.files.push_back(f);
    }
    return result;
}

std::string boardFolderFor(const std::string& settingsFile) {
    // A bare "kivo.ini" has no parent folder and gives "boards", relative to the working
    // directory.
    const std::filesystem::path folder = std::filesystem::path(settingsFile).parent_path();
    return (folder.empty() ? std::filesystem::path("boards") : folder / "boards").string();
}

}  // namespace kivo::devices::boards
