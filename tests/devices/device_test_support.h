// Test doubles of the device layer's surroundings: captured driver services, sessions that record
// their datagram texts, an announcer that records every announced value, and a stand-alone
// expansion card driver with its record.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/script.h"
#include "devices/c_device.h"
#include "devices/cards/c_exp.h"

namespace kivo::devices::testing {

using Bytes = std::vector<std::uint8_t>;

class CapturedServices : public DriverServices {
public:
    void writeReport(c_device&, std::span<const std::uint8_t> report) override {
        reports.emplace_back(report.begin(), report.end());
    }
    void log(std::string_view line) override { logs.emplace_back(line); }
    CardEmulator* emulator() override { return nullptr; }

    std::vector<Bytes> reports;
    std::vector<std::string> logs;
};

class CapturedSession : public PeerSession {
public:
    explicit CapturedSession(int32_t number, bool feeds = false) : number_(number), feeds_(feeds) {}
    int32_t sessionNumber() const override { return number_; }
    bool feedsLocalDevice() const override { return feeds_; }
    void send(std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    int32_t number_;
    bool feeds_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Records every announced value per variable number, in order.
class RecordingAnnouncer : public Announcer {
public:
    void announce(const TVariable& v, int32_t value) override {
        std::lock_guard lock(mutex_);
        values_[v.number].push_back(value);
    }
    std::vector<int32_t> values(int number) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(number);
        return it == values_.end() ? std::vector<int32_t>{} : it->second;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::vector<int32_t>> values_;
};

// One c_exp with its record, driven by hand: tick() advances a local tick counter.
struct ExpCard {
    explicit ExpCard(int type, int modules = 1, bool isVirtual = false) {
        record.deviceType = static_cast<std::uint16_t>(type);
        record.modules = static_cast<std::uint16_t>(modules);
        record.idx = 0;
        record.isVirtual = isVirtual ? 1 : 0;
        record.caps = capabilitiesFor(*cardKindByType(type), modules);
        exp = std::make_unique<c_exp>(record, services);
    }
    void tick(Script* script = nullptr, int divisor = 1) {
        ++ticks;
        exp->tick(DriverStep{script, ticks, divisor});
    }
    void skipTicks(int n) { ticks += n; }
    // Ticks until the master card's queue is empty and forgets the reports sent so far.
    void flush() {
        for (int i = 0; i < 200 && exp->queuedEntries() > 0; ++i)
            tick();
        services.reports.clear();
    }
    void feed(const Bytes& data) { exp->inputReport(data); }

    CapturedServices services;
    c_device record;
    std::unique_ptr<c_exp> exp;
    int32_t ticks = 0;
};

// A master card header report that changes one input group to a nine-bit value.
inline Bytes masterGroupReport(int group, int value) {
    const int module = group / 8;
    return Bytes{static_cast<std::uint8_t>(1u << module),
                 static_cast<std::uint8_t>(1u << (group % 8)),
                 static_cast<std::uint8_t>(value & 0xFF),
                 static_cast<std::uint8_t>((value >> 8) & 1),
                 0,
                 0,
                 0,
                 0};
}

// A variable slot of a script with a definition of the given link kind.
inline TVariable& defineVariable(Script& script, int number, LinkKind kind,
                                 VariableRecord rec = {}) {
    rec.number = number;
    rec.linkKind = static_cast<int32_t>(kind);
    Tnodo* node = script.newVariableNode(number, rec);
    TVariable& v = *script.variable(number);
    v.used = 1;
    v.definition = node->variable;
    script.bindNode(v, node);
    return v;
}

}  // namespace kivo::devices::testing
