// The plug-in points of the runtime's lifecycle. The card layer, the CAN bus link, the simulator
// link, the ZELP server and client links, the datagram server and the sound output each implement
// RuntimePart; the Runtime calls them in registration order at each step of start, run, reload
// and exit (and in reverse registration order where it stops things).
//
// Parts are owned by the program's main() and live on the main thread; only tick() runs on the
// 10 ms tick thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class Script;
class CardDirectory;
class LogSink;
class UserMessages;
class Announcer;
class LinkOutputs;
struct Settings;

// What the Runtime offers to its parts. Every member may be called from any thread unless noted.
class RuntimeContext {
public:
    virtual ~RuntimeContext() = default;
    virtual LogSink& log() = 0;
    virtual UserMessages& messages() = 0;  // main thread only
    // The network parts set these flags; the one-second timer acts on them.
    virtual void requestReload() = 0;
    virtual void requestExit() = 0;
    // A reload that runs no script (the "Empty Script" button), acted on like requestReload.
    virtual void requestEmptyScript() { requestReload(); }
    // The settings read by the last Initialise (main thread only).
    virtual const Settings& settings() const = 0;
    // The variable table of the running script; nullptr while none is built.
    virtual Script* script() = 0;
    // Status texts of the main window's panels, keyed "<panel>.<label>", for example
    // "fsuipc.status", "zelp.clients", "client0.status", "canbus.status" (main thread only).
    virtual void setStatusText(std::string_view key, std::string_view text) = 0;
    // The text last set for a key, "" when none (main thread only).
    virtual std::string currentStatusText(std::string_view /*key*/) const { return {}; }
    // The program's directory (where the other programs and kivo.log are looked for).
    virtual std::string programDirectory() const = 0;
    // The lines of the main window's "Devices" panel, already sorted (main thread only).
    virtual void setDeviceList(const std::vector<std::string>& /*lines*/) {}
    // Arms the one-shot initial-value refresh (ZELPINI_DELAY ms); a client link calls it when it
    // connects (main thread only).
    virtual void armInitialValueRefresh() {}
    // True while a start is in progress (main thread only).
    virtual bool starting() const { return false; }
    // Runs `work` on the main thread soon, after the events already waiting (any thread).
    // False when there is no main loop to run it (then the caller does the work later itself).
    virtual bool postToMainThread(std::function<void()> /*work*/) { return false; }
};

class RuntimePart {
public:
    virtual ~RuntimePart() = default;
    virtual std::string_view partName() const = 0;

    // Initialise, after the settings were read (program start and every reload): start the card
    // layer, the CAN bus link, the datagram server.
    virtual void initialise(RuntimeContext&) {}
    // Start, after the variable table is built and before the script is loaded. The card layer
    // returns its directory so that the loader can bind variables to drivers.
    virtual CardDirectory* cardDirectory() { return nullptr; }
    // Between Initialise and Start (main thread): true while devices found at Initialise are
    // still being set up (boards answering on their serial ports). The Start waits, asking again
    // every 100 ms; a part bounds its own hold.
    virtual bool holdsStart() const { return false; }
    // Start, right after the variable table is built: the ZELP server's subscriber announcements
    // and the outputs of set-variable that are no card drivers (client links, sounds, key
    // sequences). The Runtime passes every change to each part that returns one.
    virtual Announcer* announcer() { return nullptr; }
    virtual LinkOutputs* linkOutputs() { return nullptr; }
    // Start, after the script is loaded and its initial values applied: open the simulator link,
    // start the ZELP server, and so on.
    virtual void scriptStarted(RuntimeContext&, Script&) {}
    // The poll timer (FSUIPCREFRESH ms), main thread.
    virtual void poll(RuntimeContext&) {}
    // The one-second timer, main thread, after the reload and exit requests were handled.
    virtual void everySecond(RuntimeContext&) {}
    // The 10 ms tick thread, after the timed entries and pulses; holds no lock.
    virtual void tick(Script&) {}
    // Reload step 3 and exit step 2: close client links, disconnect every server connection and
    // wait until none refers to the variable table any more.
    virtual void disconnect(RuntimeContext&) {}
    // Reload step 4: close links, stop the card layer and sockets; nothing may refer to the
    // variable table after this returns.
    virtual void stop(RuntimeContext&) {}
    // Exit: release everything before the program ends.
    virtual void shutdown(RuntimeContext&) {}
    // A command of the main window for a part, main thread. Known commands:
    // "canbus.off" (buttons "BUS Control " and "CANBus Cfg.": switch the CAN bus link off).
    virtual void command(RuntimeContext&, std::string_view /*name*/) {}
};

}  // namespace kivo
