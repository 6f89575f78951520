// A stand-alone auxiliary card driver with its record and captured services, driven by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "devices/cards/aux_drivers.h"
#include "devices/cards/c_ad.h"
#include "tests/devices/device_test_support.h"

namespace kivo::devices::testing {

// Builds one driver without a device layer and lets a test feed it reports and run its timers by
// hand. The record is filled from the card kind first, since the driver is made from it; output
// lands in services, where take() collects and clears it.
struct AuxCard {
    explicit AuxCard(int kindCode, bool isVirtual = false, int32_t idx = 0) {
        // The result is used unchecked, so the code must belong to a known kind.
        const CardKind* kind = cardKindByCode(kindCode);
        record.deviceType = static_cast<std::uint16_t>(recordedType(kind->deviceType));
        record.kindCode = kindCode;
        record.idx = idx;
        record.isVirtual = isVirtual ? 1 : 0;
        record.caps = capabilitiesFor(*kind, 1);
        record.driver = makeAuxDriver(kind->driver, record, services);
        record.analogDriver = record.driver->analogDriver();
    }
    template <typename T>
    T& as() {
        // An unchecked cast: T must be the driver's real type.
        return static_cast<T&>(*record.driver);
    }
    c_ad& analog() { return static_cast<c_ad&>(*record.analogDriver); }
    void feed(const Bytes& data) { record.driver->inputReport(data); }
    // Counts up first, so the first step carries 1; poll() passes the current count unchanged.
    void tick(Script* script = nullptr) { record.driver->tick(DriverStep{script, ++ticks, 1}); }
    void poll(Script* script = nullptr) { record.driver->poll(DriverStep{script, ticks, 1}); }
    // The reports written since the last call.
    std::vector<Bytes> take() { return std::exchange(services.reports, {}); }
    // Keeps only the pointer.
    void attach(CapturedSession& session) { record.sessions.push_back(&session); }

    CapturedServices services;  // outlives the driver in record
    c_device record;
    int32_t ticks = 0;
};

}  // namespace kivo::devices::testing
