/*
 * Keeps simulator variables and offset words in step. The constructor groups the map's items by
 * variable and by slot; simulatorValue() stores each reported value as bits of its items, and
 * cycle() exchanges slots with the client and appends cockpit changes to toSimulator. A slot's
 * shadow is the word last read from or written to the offset: a read that differs from it is a
 * cockpit change, and a wanted word that differs from it is a write that is due. After a new link,
 * linkOpened() must run so that old shadows are not compared with new contents.
 */
#include "net/simbridge/offset_mirror.h"

#include <cmath>
#include <map>
#include <sstream>

namespace kivo::simbridge {

OffsetMirror::OffsetMirror(const BridgeMap& map, std::function<void(const std::string&)> log)
    : mapItems_(map.items), log_(std::move(log)) {
    std::map<std::string, std::size_t> variableOfPath;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> slotOf;
    items_.reserve(mapItems_.size());
    for (const MapItem& m : mapItems_) {
        // The current size is the index a new path will get, so the push_back below must follow at
        // once; a known path returns its earlier index.
        auto [v, fresh] = variableOfPath.emplace(m.variable, variables_.size());
        if (fresh) {
            variables_.push_back({m.variable, false, m.direction == Direction::Cmd});
            itemsOfVariable_.emplace_back();
        }
        SimVariable& variable = variables_[v->second];
        variable.read = variable.read || m.readsSimulator();
        variable.command = variable.command || m.direction == Direction::Cmd;
        // Items with the same offset and length share a slot, so the bits of one flags word are
        // written together. The same offset with another length is a separate slot.
        auto [s, newSlot] = slotOf.emplace(std::make_pair(m.offset, m.length), slots_.size());
        if (newSlot) slots_.push_back(Slot{m.offset, m.length});
        Slot& slot = slots_[s->second];
        slot.read = slot.read || m.direction != Direction::In;
        slot.items.push_back(items_.size());
        itemsOfVariable_[v->second].push_back(items_.size());
        // Holds a pointer into mapItems_, which must therefore not be resized or reordered later.
        items_.push_back(Item{&m, v->second, s->second, itemMask(m.format)});
    }
}

void OffsetMirror::simulatorValue(std::size_t variable, double value, Clock::time_point now) {
    if (variable >= itemsOfVariable_.size()) return;
    for (std::size_t i : itemsOfVariable_[variable]) {
        Item& item = items_[i];
        if (!item.map->readsSimulator()) continue;
        auto bits = toOffsetBits(item.map->format, value);
        if (!bits) {
            std::ostringstream text;
            text << "line " << item.map->line << ": the simulator's value " << value << " of "
                 << item.map->variable << " has no offset form; offset left as it was";
            noOffsetForm_.report(now, text.str(), log_);
            continue;
        }
        // After a cockpit change to 345 the simulator may still report 340: that is skipped until
        // 345 arrives or the hold time ends, and either one releases the hold.
        if (item.heldBits) {
            if (*bits != *item.heldBits && now < item.holdUntil) continue;  // a stale value
            item.heldBits.reset();
        }
        item.simBits = *bits;
    }
}

std::uint64_t OffsetMirror::wantedWord(const Slot& slot) const {
    // Starting from the shadow preserves bits that no item has a simulator value for: with shadow
    // 0101, bit 0 wanted off and bit 1 wanted on, the result is 0110.
    std::uint64_t word = slot.shadow;
    for (std::size_t i : slot.items) {
        const Item& item = items_[i];
        if (item.simBits) word = (word & ~item.mask) | (*item.simBits & item.mask);
    }
    return word;
}

bool OffsetMirror::wantsWrite(const Slot& slot) const {
    if (slot.read && !slot.known) return false;  // read first, so no cockpit bit is lost
    bool any = false;
    for (std::size_t i : slot.items)
        any = any || items_[i].simBits.has_value();
    // A slot that is never read is written once without a comparison, because its real contents
    // are not known.
    return any && (!slot.known || wantedWord(slot) != slot.shadow);
}

bool OffsetMirror::hasPendingWrites() const {
    for (const Slot& slot : slots_)
        if (wantsWrite(slot)) return true;
    return false;
}

void OffsetMirror::linkOpened() {
    // A slot that is read takes its next word as a new baseline; one that is only written is sent
    // again.
    for (Slot& slot : slots_)
        slot.known = false;
}

sim::SimResult OffsetMirror::cycle(sim::OffsetClient& client, Clock::time_point now,
                                   std::vector<ToSimulator>& toSimulator) {
    // A big map may not fit one exchange; the queue is then processed and filled again.
    std::vector<std::size_t> reads;
    std::vector<std::size_t> writes;
    auto queue = [&](auto add) {
        sim::SimResult r = add();
        // Processing empties the queue, and the refused request is then tried once more; a second
        // refusal ends the cycle with its result.
        if (r == sim::SimResult::QueueFull) {
            r = client.process();
            if (r == sim::SimResult::Ok) r = add();
        }
        return r;
    };
    sim::SimResult r = sim::SimResult::Ok;
    for (std::size_t s = 0; s < slots_.size() && r == sim::SimResult::Ok; ++s) {
        Slot& slot = slots_[s];
        if (!slot.read) continue;
        // Bytes above the slot's length must be zero, or they would show up as changes.
        slot.readWord = 0;
        r = queue([&] { return client.read(slot.offset, slot.length, &slot.readWord); });
        reads.push_back(s);
    }
    for (std::size_t s = 0; s < slots_.size() && r == sim::SimResult::Ok; ++s) {
        Slot& slot = slots_[s];
        if (!wantsWrite(slot)) continue;
        // Kept in the slot, since the client gets its address and the shadow is set from it after
        // success.
        slot.wanted = wantedWord(slot);
        r = queue([&] { return client.write(slot.offset, slot.length, &slot.wanted); });
        writes.push_back(s);
    }
    if (r == sim::SimResult::Ok && (!reads.empty() || !writes.empty())) r = client.process();
    // On failure the shadows stay as they were, so the next cycle compares with the same words.
    if (r != sim::SimResult::Ok) return r;

    for (std::size_t s : reads) {
        Slot& slot = slots_[s];
        // The first word is only a baseline: what the offset held before is not reported as a
        // cockpit change.
        if (!slot.known) {
            slot.shadow = slot.readWord;
            slot.known = true;
            continue;
        }
        // Must run before the shadow is replaced, as it compares the word with it.
        cockpitChanges(slot, slot.readWord, now, toSimulator);
        slot.shadow = slot.readWord;
    }
    // Comes after the reads, so the shadow ends as the word written and the bridge's own write is
    // not taken for a cockpit change next time.
    for (std::size_t s : writes) {
        slots_[s].shadow = slots_[s].wanted;
        slots_[s].known = true;
    }
    return r;
}

void OffsetMirror::cockpitChanges(Slot& slot, std::uint64_t word, Clock::time_point now,
                                  std::vector<ToSimulator>& toSimulator) {
    for (std::size_t i : slot.items) {
        Item& item = items_[i];
        const Direction dir = item.map->direction;
        if (dir == Direction::In) continue;
        const std::uint64_t before = slot.shadow & item.mask;
        const std::uint64_t after = word & item.mask;
        // Only the item's own bits count: when a word goes from 0x1 to 0x3, the item on bit 0 sees
        // no change.
        if (before == after) continue;
        if (dir == Direction::Cmd) {
            auto was = toSimValue(item.map->format, before);
            auto is = toSimValue(item.map->format, after);
            // Fires only on a step from zero to nonzero; going from 1 to 2 or back to 0 sends
            // nothing.
            if (was && *was == 0 && is && *is != 0) toSimulator.push_back({item.variable, 0, true});
            continue;
        }
        auto value = toSimValue(item.map->format, after);
        if (!value) continue;  // no value of the encoding (a BCD nibble above 9)
        toSimulator.push_back({item.variable, *value, false});
        // With simBits equal to the bits just read, this item asks for no rewrite. If an older
        // value was written in the same cycle, the next cycle puts the cockpit's value back.
        if (dir == Direction::Both) {
            // The cockpit wins: its value stays in the offset until the simulator reports it.
            item.simBits = after;
            item.heldBits = after;
            item.holdUntil = now + kHold;
        }
    }
}

}  // namespace kivo::simbridge
