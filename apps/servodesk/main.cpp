// servodesk: moves the servos of the 16-servo USB card by hand and sets the limits and reverse
// flags that the card keeps.
//   servodesk [--simulate [CARDS]]
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "core/file_io.h"
#include "core/hooks.h"
#include "platform/files/file_locations.h"
#include "tools/servodesk/servodesk_window.h"
#include "tools/servodesk/simulated_servo_card.h"
#ifdef KIVO_WITH_HID
#include "core/program_info.h"
#include "platform/hid/hidapi_backend.h"
#include "platform/signals/file_size_signal.h"
#endif

namespace {

using namespace kivo;

// The HID back end's lines (a card that cannot be opened or read) are problems the user must
// see: a message in the window once it exists.
class WindowLog : public LogSink {
public:
    // Lines go to the window only while the pointer is set, and otherwise to stderr. The %.*s
    // takes the length along because a string_view need not end in a NUL.
    void log(std::string_view line) override {
        if (window != nullptr) {
            window->reportProblem(
                QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        } else {
            std::fprintf(stderr, "servodesk: %.*s\n", static_cast<int>(line.size()), line.data());
        }
    }
    // Not owned. main sets it once the window is built and clears it after the event loop, before
    // the window is destroyed.
    servodesk::ServodeskWindow* window = nullptr;
};

// Simulated cards 1 to n whose stored limits survive the program in the state folder.
class Simulation {
public:
    // The back end's jobs are queued as zero timers on context, so they run from the event loop
    // and not inside the call that posts them. The context is held by reference and has to outlive
    // this object; main passes the QApplication, which is declared earlier.
    Simulation(int cards, QObject& context)
        : file_(files::FileLocations::forThisProgram().stateFile("servodesk_simulated.txt")),
          backend_([&context](std::function<void()> job) {
              QTimer::singleShot(0, &context, std::move(job));
          }) {
        // Without a readable file stored_ stays empty and each card starts with default limits.
        if (const auto bytes = readFileBytes(file_.string())) {
            stored_ = servodesk::parseStoredLimits(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        }
        for (int n = 1; n <= cards; ++n) {
            const auto number = static_cast<std::uint16_t>(n);
            auto it = stored_.find(number);
            cards_.emplace_back(it != stored_.end() ? it->second : servodesk::StoredLimits{});
            // The callback keeps this, so a Simulation must stay at its address. The whole map is
            // written, not just this card's entry: after reading limits for cards 1 to 5, a run
            // with --simulate 2 still writes 3 to 5 back.
            cards_.back().setOnStore([this, number](const servodesk::StoredLimits& limits) {
                stored_[number] = limits;
                std::string error;
                // A failed save is only reported; the new limits stay in stored_ and go out with
                // the next store.
                if (!replaceFile(file_.string(), servodesk::storedLimitsText(stored_), {}, &error))
                    std::fprintf(stderr, "servodesk: %s\n", error.c_str());
            });
            backend_.plug(cards_.back(), number);
        }
    }
    hid::HidBackend& backend() { return backend_; }

private:
    std::filesystem::path file_;
    std::map<std::uint16_t, servodesk::StoredLimits> stored_;
    std::deque<servodesk::SimulatedServoCard> cards_;  // stable addresses
    // Declared after cards_, so it is destroyed before the cards that were plugged into it.
    servodesk::SimulatedServoBackend backend_;
};

constexpr const char* kUsage = "Usage: servodesk [--simulate [CARDS]]";

}  // namespace

// Arguments are handled before any Qt object exists, so --help, --version and usage errors need no
// display.
int main(int argc, char** argv) {
    kivo::ignoreFileSizeSignal();  // a write past `ulimit -f` fails instead of ending the program
    // 0 means real USB cards; a positive number is the count of simulated ones.
    int simulate = 0;
    // Text that is no number, or a number below 1, leaves USB selected. The command line is read
    // later and wins: with the variable at 5, a bare --simulate gives one card.
    if (const char* env = std::getenv("KIVO_SERVODESK_SIMULATE"); env && std::atoi(env) > 0)
        simulate = std::atoi(env);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: servodesk [--simulate [CARDS]]\n"
                "\n"
                "Moves the servos of the 16-servo USB card by hand, sets each servo's minimum,\n"
                "maximum and reverse flag, and stores them in the card (\"UPDATE LIMITS\").\n"
                "Cards are found at start and whenever one is plugged in or out.\n"
                "\n"
                "  --simulate [CARDS]  simulated cards (1 to 8, default 1) instead of USB; their\n"
                "                      stored limits are kept in servodesk_simulated.txt in the\n"
                "                      state folder. KIVO_SERVODESK_SIMULATE=CARDS does the same.\n"
                "  --help              this text\n"
                "  --version           the program's version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kivo::program::versionLine("servodesk", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = 1;
            // The next argument is taken as the count unless it starts with "-", so "--simulate
            // --version" means one card and leaves --version for the next round.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                char* end = nullptr;
                const long n = std::strtol(argv[i + 1], &end, 10);
                // An end that has not moved means no digits, and a character left over means
                // trailing text, as in "3x". A number too big for long comes back as LONG_MAX and
                // fails the upper bound.
                if (end == argv[i + 1] || *end != '\0' || n < 1 || n > 8)
                    return kivo::program::usageError(
                        "servodesk",
                        std::string("--simulate takes 1 to 8 cards, not \"") + argv[i + 1] + "\"",
                        kUsage);
                simulate = static_cast<int>(n);
                ++i;
            }
            continue;
        }
        return kivo::program::usageError(
            "servodesk", std::string("unknown argument \"") + argv[i] + "\"", kUsage);
    }
    // Only the environment variable can still be above 8 here; a value of 20 becomes 8.
    if (simulate > 8) simulate = 8;
    // Asked before QApplication is constructed, because its constructor ends the program itself
    // when it cannot reach a display.
    if (!kivo::program::canOpenWindows()) return kivo::program::noDisplay("servodesk");
    QApplication app(argc, argv);
    // Declared before usb, which receives its address, so that it is destroyed after it.
    WindowLog log;
    std::unique_ptr<Simulation> simulation;
    std::unique_ptr<hid::HidBackend> usb;
    hid::HidBackend* backend = nullptr;
    if (simulate > 0) {
        simulation = std::make_unique<Simulation>(simulate, app);
        backend = &simulation->backend();
    } else {
#ifdef KIVO_WITH_HID
        usb = std::make_unique<hid::HidapiBackend>(&log);
        backend = usb.get();
#else
        std::fprintf(stderr, "servodesk: built without USB HID support; use --simulate\n");
        return 1;
#endif
    }
    servodesk::ServodeskWindow window(*backend);
    log.window = &window;
    window.show();
    const int result = app.exec();
    // The window is the first of these objects to be destroyed; what the back end logs from here
    // on goes to stderr.
    log.window = nullptr;
    return result;
}
