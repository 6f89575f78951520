// The heart of kivo_simbridge: mirrors the items of a mapping file between the simulator's
// values and the offsets of kivo_simserver, one Process exchange per cycle.
//
// Each offset used by the map is a slot (several bit items may share one); the mirror keeps
// what it believes the slot holds (`shadow`). A cycle queues a read of every slot with out,
// both or cmd items, then a write of every slot whose wanted bytes (the shadow with the newest
// simulator values of its in and both items) differ from the shadow, and processes them as one
// exchange (reads first, so they show what the cockpit wrote since the last cycle). A read that
// differs from the shadow in an item's bits is a cockpit change: the value is sent to the
// simulator (cmd items fire when the value turns from 0 to another value). The mirror's own
// writes update the shadow, so they never come back as changes (no echo). After sending a
// `both` item, simulator values that differ from the one sent are ignored for a second, so a
// reply that left the simulator before the write arrived cannot undo the cockpit's change.
//
// The first read of a slot after the server link opens only sets the shadow: nothing is sent
// to the simulator at start, so an untouched offset space cannot switch the simulator's gear or
// radios to 0.
//
// Plain C++ over the offset client; used from the bridge's one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/sim/offset_client.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/log_limiter.h"
#include "net/simbridge/sim_backend.h"

namespace kivo::simbridge {

class OffsetMirror {
public:
    static constexpr std::chrono::milliseconds kHold{1000};

    struct ToSimulator {
        std::size_t variable = 0;
        double value = 0;
        bool command = false;  // fire the command; value unused
    };

    OffsetMirror(const BridgeMap& map, std::function<void(const std::string&)> log = {});
    // Items point into the mirror's own copy of the map: not copyable.
    OffsetMirror(const OffsetMirror&) = delete;
    OffsetMirror& operator=(const OffsetMirror&) = delete;

    // The simulator variables the back end serves (one per distinct path of the map).
    const std::vector<SimVariable>& variables() const { return variables_; }

    // A simulator value of variable `variable` arrived.
    void simulatorValue(std::size_t variable, double value, Clock::time_point now);

    // True when a cycle would write something (a simulator value changed an offset).
    bool hasPendingWrites() const;

    // One exchange with the server. On Ok, `toSimulator` receives the cockpit's changes in
    // item order. Any other result leaves the mirror as it was; after the link is opened again,
    // call linkOpened().
    sim::SimResult cycle(sim::OffsetClient& client, Clock::time_point now,
                         std::vector<ToSimulator>& toSimulator);
    // The server link was (re)opened: every slot is read again before it is written.
    void linkOpened();

    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Item {
        const MapItem* map = nullptr;
        std::size_t variable = 0;
        std::size_t slot = 0;
        std::uint64_t mask = 0;
        std::optional<std::uint64_t> simBits;   // the simulator's newest value, as offset bits
        std::optional<std::uint64_t> heldBits;  // both items: the value sent to the simulator
        Clock::time_point holdUntil{};
    };
    struct Slot {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::vector<std::size_t> items;
        bool read = false;   // has out, both or cmd items
        bool known = false;  // shadow holds what the server has
        std::uint64_t shadow = 0;
        std::uint64_t wanted = 0;
        std::uint64_t readWord = 0;  // destination of the read (little-endian bytes)
    };
    std::uint64_t wantedWord(const Slot& slot) const;
    bool wantsWrite(const Slot& slot) const;
    void cockpitChanges(Slot& slot, std::uint64_t word, Clock::time_point now,
                        std::vector<ToSimulator>& toSimulator);

    std::vector<MapItem> mapItems_;
    std::vector<SimVariable> variables_;
    std::vector<std::vector<std::size_t>> itemsOfVariable_;
    std::vector<Item> items_;
    std::vector<Slot> slots_;
    std::function<void(const std::string&)> log_;
    LogLimiter noOffsetForm_;
};

}  // namespace kivo::simbridge
