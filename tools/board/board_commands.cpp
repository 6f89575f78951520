/*
 * Carries out the kivo_board commands on top of BoardSession, the board files and avrdude.
 * Commands that talk to running firmware open the port and identify the board first; what it
 * reports decides the next step. Watching then settles on one board file, configures the board
 * from it and turns arriving messages into text until told to stop. Flashing uses a session at
 * most to learn the board's kind, and has to let go of the port before avrdude starts.
 */
#include "tools/board/board_commands.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "core/log_text.h"
#include "devices/boards/board_file.h"
#include "devices/boards/board_protocol.h"
#include "platform/files/file_locations.h"
#include "platform/serial/serial_port_watcher.h"
#include "tools/board/board_session.h"

// POSIX leaves this declaration to the program; flashBoard hands it to posix_spawnp so that
// avrdude gets the same environment.
extern char** environ;

namespace kivo::board_tool {

namespace kb = kivo_board;
using namespace devices::boards;
using std::chrono::milliseconds;

namespace {

// Applies to each speed tried, so a silent port takes about 6 s: 3 s at the slow speed and 3 s at
// the fast one.
constexpr milliseconds kIdentWaitPerBaud(3000);

std::string kindName(std::uint8_t identKind) {
    const BoardKind* kind = boardKindByIdent(identKind);
    return kind != nullptr ? std::string(kind->name)
                           : "unknown board kind " + std::to_string(identKind);
}

std::string identText(const Ident& ident) {
    return "KIVO board firmware " + std::to_string(ident.major) + "." +
           std::to_string(ident.minor) + ", " + kindName(ident.kind) + ", serial " +
           std::to_string(ident.serial) + (ident.configured ? ", configured" : "");
}

// A version this runtime cannot use, said in one line; empty when it can.
std::string versionProblem(const Ident& ident) {
    // Protocol and major number must both match; the minor number is not compared, so any minor
    // version of the right major passes.
    if (ident.protocol != kb::kProtocolVersion || ident.major != kFirmwareMajor) {
        return "firmware " + std::to_string(ident.major) + "." + std::to_string(ident.minor) +
               " (protocol " + std::to_string(ident.protocol) + "); this KIVO needs firmware " +
               std::to_string(kFirmwareMajor) + ".x (protocol " +
               std::to_string(kb::kProtocolVersion) + "): flash it with kivo_board flash";
    }
    return {};
}

// A returned session guarantees that ident holds a value, so callers dereference it after checking
// only the pointer. On failure the reason is already written to err and the port closes with the
// session.
std::unique_ptr<BoardSession> openAndIdentify(const std::string& port, std::optional<Ident>& ident,
                                              std::ostream& err) {
    std::string error;
    auto session = BoardSession::open(port, error);
    if (!session) {
        err << "kivo_board: " << port << ": " << error << "\n";
        return nullptr;
    }
    ident = session->identify(0, kIdentWaitPerBaud, error);
    if (!ident) {
        err << "kivo_board: " << port << ": " << error << "\n";
        return nullptr;
    }
    return session;
}

}  // namespace

int listBoards(const std::vector<std::string>& ports, bool scanUsb, std::ostream& out,
               std::ostream& err) {
    std::vector<std::string> all;
    if (scanUsb) all = serial::SerialPortWatcher().usbSerialPorts();
    // A port already in the list is skipped, so its board is not listed twice: scanned ttyACM0
    // plus named ttyACM0 and ttyUSB1 gives two entries.
    for (const std::string& p : ports) {
        if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
    }
    if (all.empty()) {
        out << "No serial port found (/dev/ttyACM*, /dev/ttyUSB*). Is the board plugged in?\n";
        return 1;
    }
    int found = 0;
    for (const std::string& port : all) {
        std::string error;
        auto session = BoardSession::open(port, error);
        if (!session) {
            out << port << ": cannot open: " << error << "\n";
            continue;
        }
        const auto ident = session->identify(0, kIdentWaitPerBaud, error);
        if (!ident) {
            out << port << ": " << error << "\n";
            continue;
        }
        // Counts a board with unusable firmware too: the exit status tells only whether some board
        // answered.
        ++found;
        out << port << ": " << identText(*ident) << ", " << session->baud() << " baud";
        if (const std::string problem = versionProblem(*ident); !problem.empty())
            out << " (not usable: " << problem << ")";
        out << "\n";
    }
    (void)err;
    return found > 0 ? 0 : 1;
}

int checkBoardFile(const std::string& path, std::ostream& out, std::ostream& err) {
    const BoardFileResult r = readBoardFile(path);
    if (!r.ok()) {
        for (const BoardFileError& e : r.errors)
            err << e.text() << "\n";
        err << path << ": " << r.errors.size() << (r.errors.size() == 1 ? " error" : " errors")
            << "\n";
        return 1;
    }
    std::map<ItemKind, int> counts;
    for (const BoardItem& it : r.file.items)
        ++counts[it.kind];
    auto count = [&](ItemKind kind, const char* one, const char* many) {
        // operator[] adds a missing kind with 0, so a board without servos reads "0 servos"; only
        // exactly 1 takes the singular.
        const int n = counts[kind];
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    out << path << ": " << r.file.kind->name << ", serial " << r.file.serial << ", "
        << r.file.modules() << (r.file.modules() == 1 ? " module" : " modules") << "; "
        << count(ItemKind::Switch, "switch", "switches") << ", "
        << count(ItemKind::Encoder, "encoder", "encoders") << ", "
        << count(ItemKind::Output, "output", "outputs") << ", "
        << count(ItemKind::Display, "display", "displays") << ", "
        << count(ItemKind::Analog, "analogue input", "analogue inputs") << ", "
        << count(ItemKind::Servo, "servo", "servos") << ": no errors\n";
    return 0;
}

// The firmware version is not checked here. serial is narrowed to 16 bits for the frame, so
// callers have to keep it within 0 to 65535.
int setBoardSerial(const std::string& port, int serial, std::ostream& out, std::ostream& err) {
    std::optional<Ident> before;
    auto session = openAndIdentify(port, before, err);
    if (!session) return 1;
    std::string error;
    const auto after = session->setSerial(static_cast<std::uint16_t>(serial), error);
    if (!after) {
        err << "kivo_board: " << port << ": " << error << "\n";
        return 1;
    }
    // A reply alone is not success: it has to carry the number that was asked for.
    if (after->serial != serial) {
        err << "kivo_board: " << port << ": the board still reports serial " << after->serial
            << "\n";
        return 1;
    }
    out << port << ": serial " << before->serial << " -> " << after->serial << "\n";
    return 0;
}

int watchBoard(const std::string& port, const std::string& boardFile,
               const std::string& boardsFolder, int seconds, const std::atomic<bool>& stop,
               std::ostream& out, std::ostream& err) {
    std::optional<Ident> ident;
    auto session = openAndIdentify(port, ident, err);
    if (!session) return 1;
    out << port << ": " << identText(*ident) << ", " << session->baud() << " baud" << std::endl;
    if (const std::string problem = versionProblem(*ident); !problem.empty()) {
        err << "kivo_board: " << port << ": " << problem << "\n";
        return 1;
    }

    BoardFile file;
    if (!boardFile.empty()) {
        BoardFileResult r = readBoardFile(boardFile);
        for (const BoardFileError& e : r.errors)
            err << e.text() << "\n";
        if (!r.ok()) return 1;
        file = std::move(r.file);
    } else {
        const BoardFolder folder = loadBoardFolder(boardsFolder);
        // Errors in the folder's files are printed but do not end the command; what counts is
        // whether a file with this board's serial number was found.
        for (const BoardFileError& e : folder.errors)
            err << e.text() << "\n";
        const BoardFile* f = folder.bySerial(ident->serial);
        if (f == nullptr) {
            err << "kivo_board: no board file in " << boardsFolder << " has \"serial "
                << ident->serial << "\"; name one with --file\n";
            return 1;
        }
        // A copy, because folder and the files it holds go away at the end of this block while
        // file is used until the command returns.
        file = *f;
    }
    if (file.kind->identKind != ident->kind) {
        err << "kivo_board: " << file.path << " describes a " << file.kind->name
            << ", but the board is a " << kindName(ident->kind) << "\n";
        return 1;
    }
    std::string error;
    if (!session->configure(file, error)) {
        err << "kivo_board: " << error << "\n";
        return 1;
    }
    out << "configured from " << file.path << "; the runtime sees it as an expansion card, device "
        << "number " << ident->serial << std::endl;

    // Look-up from the number in a message to the item in the file. The pointers point into
    // file.items, so file must not be changed or reassigned from here on.
    std::map<int, const BoardItem*> switches, encoders, channels;
    for (const BoardItem& it : file.items) {
        if (it.kind == ItemKind::Switch) switches[it.number] = &it;
        if (it.kind == ItemKind::Encoder) encoders[it.number] = &it;
        if (it.kind == ItemKind::Analog) channels[it.number] = &it;
    }
    const BoardKind& kind = *file.kind;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint32_t badFramesSaid = 0;
    while (!stop.load() && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        bool ended = false;
        // The wait is at most 200 ms, so a set stop flag or a passed end time is noticed within
        // about that time even when the board is silent.
        for (const Message& m : session->receive(milliseconds(200), ended)) {
            if (m.code == kb::kInput) {
                const auto c = decodeInput(m.payload);
                if (!c) continue;
                const auto it = switches.find(c->input);
                // A number with no item in the file prints "?" as the pin and the watch goes on.
                // With a pin word of 22, a closed switch on input 5 prints "pin 22 closed: input 5
                // = 1".
                out << "pin " << (it != switches.end() ? kind.pinWord(it->second->pins[0]) : "?")
                    << " " << (c->closed ? "closed" : "open") << ": input " << c->input << " = "
                    << (c->closed ? 1 : 0) << "\n";
            } else if (m.code == kb::kEncoder) {
                const auto t = decodeEncoder(m.payload);
                if (!t) continue;
                const auto it = encoders.find(t->firstInput);
                out << "encoder";
                if (it != encoders.end())
                    out << " pins " << kind.pinWord(it->second->pins[0]) << "/"
                        << kind.pinWord(it->second->pins[1]);
                // Negative numbers bring their own sign, so only positive ones get a "+": 2 prints
                // "+2 detents" and -1 prints "-1 detent". int{} keeps a character-sized type from
                // being printed as a character.
                out << ": " << (t->detents > 0 ? "+" : "") << int{t->detents}
                    << (t->detents == 1 || t->detents == -1 ? " detent" : " detents")
                    << ": encoder on input " << t->firstInput << " steps "
                    << (t->detents > 0 ? "forward" : "backward") << "\n";
            } else if (m.code == kb::kAnalog) {
                const auto a = decodeAnalog(m.payload);
                if (!a) continue;
                const auto it = channels.find(a->channel);
                // The first number is the reading as the board sent it, the last is that divided
                // by 4 and rounded down: 1023 gives 255 and 514 gives 128.
                out << "pin " << (it != channels.end() ? kind.pinWord(it->second->pins[0]) : "?")
                    << " " << a->value << ": analogue channel " << int{a->channel} << " = "
                    << (a->value >> 2) << "\n";
            } else if (m.code == kb::kText) {
                out << "board says: " << logText(decodeText(m.payload)) << "\n";
            } else if (m.code == kb::kIdent) {
                // An IDENT that arrives while watching is taken to mean a restart, so the same
                // file is sent again; if that fails, the watch ends.
                out << "the board started again; configuring it again" << std::endl;
                if (!session->configure(file, error)) {
                    err << "kivo_board: " << error << "\n";
                    return 1;
                }
            }
        }
        if (session->badFrames() != badFramesSaid) {
            out << "damaged frames on the line: " << session->badFrames() - badFramesSaid << "\n";
            badFramesSaid = session->badFrames();
        }
        out.flush();
        // Tested after the loop over the messages, so what arrived before the line ended is still
        // printed.
        if (ended) {
            err << "kivo_board: " << port << ": the line ended (unplugged?)\n";
            return 1;
        }
    }
    return 0;
}

// For a Mega on /dev/ttyACM0 with a.hex and baud 0 the list ends in -b 115200 -D -U
// flash:w:a.hex:i. Each entry becomes one argument of the process, so spaces in a path need no
// quoting. -D leaves out avrdude's erase of the whole chip.
std::vector<std::string> avrdudeArguments(const BoardKind& kind, const std::string& port,
                                          const std::string& hexFile, int programmerBaud) {
    const bool mega = kind.identKind == kb::kKindMega2560;
    const int baud = programmerBaud > 0 ? programmerBaud : 115200;
    // The Mega's bootloader speaks the "wiring" dialect, the Uno's and Nano's the "arduino" one.
    return {"avrdude",
            "-p",
            mega ? "atmega2560" : "atmega328p",
            "-c",
            mega ? "wiring" : "arduino",
            "-P",
            port,
            "-b",
            std::to_string(baud),
            "-D",
            "-U",
            "flash:w:" + hexFile + ":i"};
}

// Any kind but the Mega gets the Uno file. The test has to agree with the one in avrdudeArguments,
// or image and chip would not match.
std::string bundledFirmware(const BoardKind& kind) {
    const char* name = kind.identKind == kb::kKindMega2560 ? "firmware/kivo_board_mega2560.hex"
                                                           : "firmware/kivo_board_uno.hex";
    return files::FileLocations::forThisProgram().dataFile(name).string();
}

// A dry run goes through the same checks as a real one, including opening the port, and stops just
// before avrdude would start.
int flashBoard(const std::string& port, const std::string& kindWord, const std::string& hexFile,
               int programmerBaud, bool dryRun, std::ostream& out, std::ostream& err) {
    const BoardKind* kind = nullptr;
    if (!kindWord.empty()) {
        kind = boardKindByWord(kindWord);
        if (kind == nullptr) {
            err << "kivo_board: unknown board \"" << logText(kindWord)
                << "\" (mega2560, uno, nano)\n";
            return 2;
        }
    } else {
        std::optional<Ident> ident;
        // Swallows the message of openAndIdentify(), as the text below tells the user what to do
        // instead.
        std::ostringstream quiet;
        // The version is not tested, so a board with unusable firmware can be flashed without
        // --board. The session lives only in this if statement, which closes the port before it is
        // opened again below.
        if (auto session = openAndIdentify(port, ident, quiet))
            kind = boardKindByIdent(ident->kind);
        if (kind == nullptr) {
            err << "kivo_board: " << port
                << ": no board firmware answered, so the board's kind is not known; say it "
                   "with --board mega2560, uno or nano\n";
            return 1;
        }
    }
    // The port is opened once as the runtime would (a terminal, nobody else using it) and
    // closed again before avrdude gets it.
    std::string portError;
    if (!serial::SerialPort::open(port, kSlowBaud, portError)) {
        err << "kivo_board: " << port << ": " << portError << "\n";
        return 1;
    }
    struct stat st {};
    const std::string hex = hexFile.empty() ? bundledFirmware(*kind) : hexFile;
    if (::stat(hex.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err << "kivo_board: the firmware file " << hex << " is missing\n";
        return 1;
    }
    // avrdude reads "-U flash:w:FILE:i" by its colons, so a file name with one would be taken
    // apart into other words.
    if (hex.find(':') != std::string::npos) {
        err << "kivo_board: the firmware file's path may not contain \":\" (avrdude would read it "
               "as a separator): "
            << logText(hex) << "\n";
        return 1;
    }
    const std::vector<std::string> args = avrdudeArguments(*kind, port, hex, programmerBaud);
    out << "flashing " << kind->name << " on " << port << ":";
    for (const std::string& a : args)
        out << " " << a;
    out << std::endl;
    if (dryRun) return 0;

    // posix_spawnp wants a null-terminated array of char*. The pointers refer to the strings in
    // args, which therefore has to stay unchanged until the process has started.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH and starts the program without a shell. The null file actions leave avrdude
    // this program's output streams, and an error comes back as the return value, not in errno.
    if (const int rc = ::posix_spawnp(&pid, "avrdude", nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        err << "kivo_board: cannot start avrdude (" << std::strerror(rc)
            << "); install it: apt-get install avrdude\n";
        return 1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        err << "kivo_board: avrdude failed (its messages are above); flash again before using the "
               "board\n";
        return 1;
    }
    out << "done: the board runs the KIVO board firmware; give it a serial number with kivo_board "
           "serial "
        << port << " N" << std::endl;
    return 0;
}

}  // namespace kivo::board_tool
