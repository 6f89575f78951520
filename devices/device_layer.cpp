/*
 * Keeps the list of card records and carries data between the card transports, the script and the
 * drivers. Arrivals over USB, bus, board or peer go through createDevice, which picks index,
 * module count and driver; removals go through destroyRecord, which unlinks script variables and
 * peer sessions before the record is freed. Input reports, ticks and polls are handed to the
 * drivers under the device lock, and output reports come back through writeReport. Where both are
 * needed, the variable lock is taken before the device lock. configure must come before
 * startDevices, because the index rule takes its lines from it.
 */
#include "devices/device_layer.h"

#include <algorithm>
#include <cstdio>

#include "core/script.h"
#include "core/script_loader.h"
#include "devices/cards/aux_drivers.h"
#include "devices/cards/c_exp.h"

namespace kivo::devices {

namespace {

// A negative index means no device line matched and shows as "*"; 12 shows as "12".
std::string idxText(int32_t idx) {
    return idx < 0 ? "*" : std::to_string(idx);
}

// Only the low 12 bits are kept, so the text is always three digits: 10 gives "00A" and 0x1234
// gives "234".
std::string hex3(unsigned n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03X", n & 0xFFFu);
    return buf;
}

}  // namespace

// The generation starts at the last four decimal digits of the seed (123456 gives 3456) and then
// rises by one with each record created or destroyed.
DeviceLayer::DeviceLayer(hid::HidBackend* hid, LogSink* log, std::uint32_t seed)
    : hid_(hid), log_(log), generation_(static_cast<int32_t>(seed % 10000u)) {
    registerAuxDrivers(*this);
}

DeviceLayer::~DeviceLayer() {
    // At program end the variable table may already be gone; nothing reads it any more.
    listChanged_ = nullptr;
    // With no script set, destroyRecord neither takes the variable lock nor walks the variables,
    // and setReady leaves the script alone.
    script_ = nullptr;
    stopDevices();
}

// A second factory for the same kind replaces the first. Cards made before the call keep the
// driver they have, and expansion cards never use this map, since createDevice builds c_exp
// itself.
void DeviceLayer::setDriverFactory(DriverKind kind, DriverFactory factory) {
    factories_[kind] = std::move(factory);
}

// Records that already exist keep their index and modules; new lines count only for cards created
// afterwards. The disabled setting reaches a script only in attachScript, so configure has to run
// before that call.
void DeviceLayer::configure(DeviceLayerConfig config) {
    config_ = std::move(config);
    if (config_.disabled) config_.lines.clear();
    rule_.setLines(config_.lines);
}

void DeviceLayer::attachScript(Script* script) {
    script_ = script;
    if (script_ != nullptr) {
        // Cards may have come before the script did, so it gets the current ready state here;
        // later changes reach it through setReady.
        script_->devicesReady = ready_.load();
        script_->cardsEnabled = !config_.disabled;
    }
}

void DeviceLayer::setReady(bool on) {
    ready_ = on;
    if (script_ != nullptr) script_->devicesReady = on;
}

void DeviceLayer::log(std::string_view line) {
    if (log_ != nullptr) log_->log(line);
}

// --- start and stop ------------------------------------------------------------------------

void DeviceLayer::startDevices() {
    if (config_.disabled) {
        refreshList();
        return;
    }
    setReady(false);
    // Without this, a default line given out before would still count as taken, and the first card
    // of its type would get no index.
    rule_.clearMarks();
    // The card emulator: one record for the type-0 lines, while their default is free.
    for (const DeviceLine& line : config_.lines) {
        if (line.deviceType != kEmulatorType || rule_.defaultTaken(kEmulatorType)) continue;
        // The record has device number 0, so only default lines can match it. A match sets the
        // type's mark, which makes the remaining type-0 lines skip; without a match the index is
        // -1 and the loop ends below, with the record still in the list.
        c_device* d =
            createDevice(NewDevice{kEmulatorType, -1, hid::kNoHidDevice, {}, nullptr, false, 0});
        if (d == nullptr || d->idx < 0) break;
        if (emulator_ == nullptr) {
            log("Card emulator IDX " + std::to_string(d->idx) +
                ": no emulator library, the emulator drives nothing");
        }
    }
    // The flag has to fall before the backend starts, because hidArrived drops arrivals while it
    // is set.
    ignoreEvents_ = false;
    if (hid_ != nullptr && !hidStarted_) {
        hidStarted_ = true;
        hid::HidListener& listener = *this;
        hid_->start(listener);
    }
    refreshList();
}

void DeviceLayer::stopDevices() {
    ignoreEvents_ = true;
    if (hid_ != nullptr && hidStarted_) {
        hid_->stop();
        hidStarted_ = false;
    }
    // USB cards go through removal first, then everything else that is left.
    for (;;) {
        c_device* usb = nullptr;
        {
            // The device lock covers the search only. destroyRecord takes the variable lock first,
            // so calling it with the device lock held would reverse the usual order and could
            // deadlock with the tick.
            std::lock_guard lock(lock_);
            for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
                if ((*it)->usbDevice != hid::kNoHidDevice) {
                    usb = it->get();
                    break;
                }
            }
        }
        if (usb == nullptr) break;
        destroyRecord(usb, false);
    }
    setReady(false);
    rule_.clearMarks();
    for (;;) {
        c_device* last = nullptr;
        {
            std::lock_guard lock(lock_);
            if (!devices_.empty()) last = devices_.back().get();
        }
        if (last == nullptr) break;
        // Passing true makes a virtual device's peers receive their own device number in the stop
        // message. The USB pass above passes false, as do single removals.
        destroyRecord(last, true);
    }
    // Until this is set again, tick passes over expansion cards.
    expServicing_ = false;
    refreshList();
}

// --- creation and destruction --------------------------------------------------------------

c_device* DeviceLayer::createDevice(const NewDevice& n) {
    const CardKind* kind = cardKindByType(n.deviceType);
    if (kind == nullptr) return nullptr;
    auto record = std::make_unique<c_device>();
    c_device& d = *record;
    // The stored type is the recorded one (192 becomes 92), while the kind above was looked up
    // with the type as it was given.
    d.deviceType = static_cast<std::uint16_t>(recordedType(n.deviceType));
    d.kindCode = n.kindCode;
    d.usbDevice = n.usb;
    d.productString = n.product;
    d.busDevice = n.bus;
    d.board = n.board;
    d.isVirtual = n.isVirtual ? 1 : 0;
    d.deviceNumber = n.number;

    const IdxAssignment a = rule_.assign(n.deviceType, n.number);
    d.idx = a.idx;
    // The order of these steps matters, as later ones override earlier ones: the count from the
    // device lines, then the board's own count, then the fixed 2 of a pedestal, then the driver's
    // limits. A count of -3 becomes 0 here, and 1 for an expansion card.
    d.modules = static_cast<std::uint16_t>(std::clamp(a.modules, 0, 0xFFFF));
    if (n.board != nullptr) d.modules = static_cast<std::uint16_t>(n.boardModules);
    if (n.deviceType == kPedestalType) d.modules = 2;
    if (n.deviceType == kEmulatorType || n.deviceType == kExpansionType) {
        // The driver serves four modules at most.
        d.modules = static_cast<std::uint16_t>(std::clamp<int>(d.modules, 1, c_exp::kMaxModules));
    }
    // Capabilities depend on the module count, so they are worked out only once it is final.
    d.caps = capabilitiesFor(*kind, d.modules);

    std::lock_guard lock(lock_);
    // The record enters the list before it has a driver, but the lock is held to the end, so the
    // tick cannot meet it half built. Moving the pointer does not move the record, so d stays
    // valid.
    devices_.push_back(std::move(record));
    if (kind->driver == DriverKind::Exp) {
        DriverServices& services = *this;
        d.driver = std::make_unique<c_exp>(d, services);
        // One expansion card is enough to make the devices ready. destroyRecord does not take this
        // back when such a card goes.
        setReady(true);
    } else if (kind->driver != DriverKind::None) {
        auto f = factories_.find(kind->driver);
        if (f != factories_.end()) {
            DriverServices& services = *this;
            d.driver = f->second(d, services);
            // The companion is asked for once and kept in the record; findCard and destroyRecord
            // use that pointer.
            if (d.driver) d.analogDriver = d.driver->analogDriver();
        } else if (missingDriverLogged_.insert(kind->driver).second) {
            // insert reports true only for a new element, so the line is logged once per driver
            // kind, however many such cards come.
            log("Device layer: no driver for " + std::string(kind->listName) +
                " cards in this build; such cards are listed and drive nothing");
        }
    }
    // findCard passes over records that do not have this mark yet.
    d.created = 1;
    ++generation_;
    return &d;
}

// The pointer is only compared until the record is found in the list, so a record that is already
// gone is harmless here. A unique_lock made without a mutex holds nothing, which covers the case
// of no script.
void DeviceLayer::destroyRecord(c_device* record, bool layerStopping) {
    std::unique_lock<ReentrantLock> variables;
    if (script_ != nullptr) variables = std::unique_lock(script_->variableLock());
    std::lock_guard lock(lock_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d.get() == record; });
    if (it == devices_.end()) return;
    c_device& d = **it;

    // A variable that used this driver stays unlinked until the script is loaded again.
    if (script_ != nullptr && d.driver) {
        const CardDriver* driver = d.driver.get();
        const CardDriver* analog = d.analogDriver;
        // Both the driver and its analogue companion can be linked from variables. The links must
        // be cleared before the erase below frees the driver, or set-variable would follow a
        // dangling pointer.
        for (int n = 0; n < kVariableCount; ++n) {
            TVariable* v = script_->variable(n);
            if (v->device != nullptr && (v->device == driver || v->device == analog)) {
                v->device = nullptr;
            }
        }
    }
    for (PeerSession* s : d.sessions) {
        // When the layer stops, the peer of a virtual device learns its own device number.
        const int32_t number =
            (layerStopping && d.isVirtual) ? d.deviceNumber - 1000 : s->sessionNumber();
        s->send(peer_report::stopDevice(number));
        if (sessionOwner_ != nullptr) sessionOwner_->releaseSession(*s);
    }
    d.sessions.clear();
    {
        // The set is keyed by address. A later record could be allocated at the same address, and
        // its first write failure would then go unlogged.
        std::lock_guard failed(writeFailedMutex_);
        writeFailed_.erase(&d);
    }
    // This frees the record and its driver, so neither d nor the caller's pointer may be used
    // afterwards.
    devices_.erase(it);
    ++generation_;
}

// The reference is invalid after this call.
void DeviceLayer::destroyDevice(c_device& device) {
    destroyRecord(&device, false);
    refreshList();
}

void DeviceLayer::cardCame(c_device& device) {
    if (script_ == nullptr || !script_->scriptStarted.load()) return;
    // Checking the card class first is what makes the cast to c_exp valid. Both locks end with
    // this block, before the binding below starts.
    if (device.isVirtual && device.driver && device.driver->cardClass() == CardClass::Expansion) {
        std::unique_lock variables(script_->variableLock());
        std::lock_guard lock(lock_);
        static_cast<c_exp&>(*device.driver).takeWholeStateOnce();
    }
    const int bound = bindCardsThatCame(*script_, *this);
    if (bound > 0) {
        log(std::to_string(bound) + (bound == 1 ? " variable" : " variables") +
            " of the script bound to a card that came, with their last outputs");
    }
}

// For a card whose record survived a break in its link: the variables are still bound, so only the
// outputs are sent, without the binding step of cardCame.
void DeviceLayer::resendScriptOutputs(c_device& device) {
    if (script_ == nullptr || !script_->scriptStarted.load() || !device.driver) return;
    const int sent = resendCardOutputs(*script_, *device.driver);
    if (sent > 0) {
        log("Device " + std::to_string(device.deviceNumber) + ": its link is back, " +
            std::to_string(sent) + (sent == 1 ? " output" : " outputs") +
            " of the script sent again");
    }
}

// Peer numbers are shifted by 1000, so peer 5 becomes device 1005, and a device line has to name
// that number to match. Returns nullptr when cards are disabled or the type is unknown.
c_device* DeviceLayer::createVirtualDevice(int deviceType, int peerNumber) {
    if (config_.disabled) return nullptr;
    c_device* d = createDevice(NewDevice{deviceType,
                                         -1,
                                         hid::kNoHidDevice,
                                         {},
                                         nullptr,
                                         true,
                                         static_cast<std::uint16_t>(peerNumber + 1000)});
    refreshList();
    return d;
}

c_device* DeviceLayer::createBusDevice(tcbusDevice& bus, int kindCode, std::uint16_t deviceNumber) {
    const CardKind* kind = cardKindByCode(kindCode);
    c_device* d = nullptr;
    if (kind != nullptr && !config_.disabled) {
        d = createDevice(NewDevice{
            kind->deviceType, kindCode, hid::kNoHidDevice, {}, &bus, false, deviceNumber});
    }
    // The list is refreshed even when no record was made, and before cardCame binds any variables.
    refreshList();
    // A bus card that announces itself again (its controller was cut off, or restarted).
    if (d != nullptr) cardCame(*d);
    return d;
}

// Several records can belong to one bus device, so the search starts afresh after each removal,
// newest first, until none is left.
void DeviceLayer::removeBusDevice(tcbusDevice& bus) {
    for (;;) {
        c_device* found = nullptr;
        {
            std::lock_guard lock(lock_);
            for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
                if ((*it)->busDevice == &bus) {
                    found = it->get();
                    break;
                }
            }
        }
        if (found == nullptr) break;
        destroyRecord(found, false);
    }
    refreshList();
}

void DeviceLayer::busInputReport(tcbusDevice& bus, std::span<const std::uint8_t> data) {
    if (config_.disabled) return;
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (d->busDevice == &bus && d->driver) d->driver->inputReport(data);
    }
}

c_device* DeviceLayer::createBoardDevice(BoardPort& board, std::uint16_t serial, int modules,
                                         const std::string& productName) {
    c_device* d = nullptr;
    if (!config_.disabled) {
        NewDevice n{kExpansionType, -1, hid::kNoHidDevice, productName, nullptr, false, serial};
        n.board = &board;
        // The board reports its own module count, which replaces the one from the device lines. It
        // is brought into the driver's range here: 0 becomes 1.
        n.boardModules = std::clamp(modules, 1, c_exp::kMaxModules);
        d = createDevice(n);
    }
    refreshList();
    return d;
}

// Unlike removeBusDevice, this refreshes the list after each removed record, and not at all when
// the board had none.
void DeviceLayer::removeBoardDevice(BoardPort& board) {
    for (;;) {
        c_device* found = nullptr;
        {
            std::lock_guard lock(lock_);
            for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
                if ((*it)->board == &board) {
                    found = it->get();
                    break;
                }
            }
        }
        if (found == nullptr) return;
        destroyRecord(found, false);
        refreshList();
    }
}

void DeviceLayer::boardInputReport(BoardPort& board, std::span<const std::uint8_t> data) {
    if (config_.disabled) return;
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (d->board == &board && d->driver) d->driver->inputReport(data);
    }
}

void DeviceLayer::boardEncoder(BoardPort& board, int firstInput, int detents) {
    if (config_.disabled) return;
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (d->board != &board || !d->driver) continue;
        // Detents mean something to expansion drivers only; the check also makes the cast valid.
        if (d->driver->cardClass() == CardClass::Expansion) {
            static_cast<c_exp&>(*d->driver).encoderDetents(firstInput, detents);
        }
    }
}

// Set-variable walks a card's session list under the variable lock, the tick under the device
// lock: the list changes only while both are held (in the usual order).
void DeviceLayer::attachSession(c_device& device, PeerSession& session) {
    std::unique_lock<ReentrantLock> variables;
    if (script_ != nullptr) variables = std::unique_lock(script_->variableLock());
    std::lock_guard lock(lock_);
    // Only the pointer is stored, so a session must be detached, or the card destroyed, before the
    // session object ends.
    device.sessions.push_back(&session);
}

void DeviceLayer::detachSession(c_device& device, PeerSession& session) {
    std::unique_lock<ReentrantLock> variables;
    if (script_ != nullptr) variables = std::unique_lock(script_->variableLock());
    std::lock_guard lock(lock_);
    // Removes every entry equal to this session; one that was never attached changes nothing.
    std::erase(device.sessions, &session);
}

// --- HID events ----------------------------------------------------------------------------

void DeviceLayer::hidArrived(const hid::HidDeviceInfo& info) {
    if (ignoreEvents_ || info.vendorId != hid::kCardVendorId || config_.disabled) return;
    const CardKind* kind = cardKindByCode(info.productId);
    c_device* d = nullptr;
    if (kind != nullptr) {
        // The USB product id serves as the kind code. An id with no known kind creates no record,
        // though the list is still refreshed.
        d = createDevice(NewDevice{kind->deviceType, info.productId, info.handle, info.product,
                                   nullptr, false, info.deviceNumber});
    }
    refreshList();
    if (d != nullptr) cardCame(*d);  // a card plugged in (again) while the script runs
}

// The handle must be a real one: records of cards without USB hold kNoHidDevice, so passing that
// value would remove them all.
void DeviceLayer::hidRemoved(hid::HidHandle handle) {
    if (config_.disabled) return;
    for (;;) {
        c_device* found = nullptr;
        {
            std::lock_guard lock(lock_);
            for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
                if ((*it)->usbDevice == handle) {
                    found = it->get();
                    break;
                }
            }
        }
        if (found == nullptr) break;
        destroyRecord(found, false);
    }
    refreshList();
}

void DeviceLayer::hidInputReport(hid::HidHandle handle, std::span<const std::uint8_t> data) {
    if (config_.disabled) return;
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (d->usbDevice == handle && d->driver) d->driver->inputReport(data);
    }
}

// Records with neither a USB handle nor a bus device, such as virtual and board cards, send
// nothing here.
void DeviceLayer::writeReport(c_device& device, std::span<const std::uint8_t> report) {
    if (device.usbDevice != hid::kNoHidDevice && hid_ != nullptr) {
        const bool ok = hid_->write(device.usbDevice, report);
        // Drivers write from the tick and from set-variable: the set has its own lock.
        std::unique_lock failed(writeFailedMutex_);
        if (!ok) {
            // Only the first failure in a row is logged, or a dead card would fill the log at tick
            // rate. The mutex is released before the log is called.
            if (writeFailed_.insert(&device).second) {
                failed.unlock();
                log("Card IDX " + idxText(device.idx) + " (device " +
                    std::to_string(device.deviceNumber) + "): writing an output report failed");
            }
        } else {
            // A successful write clears the mark, so the next failure is logged again.
            writeFailed_.erase(&device);
        }
    } else if (device.busDevice != nullptr && busSink_ != nullptr) {
        // Byte 0, the report id, is dropped. A report of 5 bytes fills the first four places and
        // the rest stay 0; bytes after the eighth are not sent.
        std::array<std::uint8_t, 8> eight{};
        for (std::size_t i = 1; i < report.size() && i <= 8; ++i)
            eight[i - 1] = report[i];
        busSink_->sendData(*device.busDevice, eight);
    }
}

// --- periodic steps ------------------------------------------------------------------------

void DeviceLayer::tick(Script* script) {
    // The counter rises before use, so drivers see 1 on the first tick if it started at 0.
    const int32_t ticks = ++tickCount_;
    std::unique_lock<ReentrantLock> variables;
    if (script != nullptr) variables = std::unique_lock(script->variableLock());
    std::lock_guard lock(lock_);
    const DriverStep step{script, ticks, config_.divisorAd};
    // Read once, so all expansion cards are treated alike within one tick even if the flag changes
    // meanwhile.
    const bool serviceExp = expServicing_;
    for (auto& d : devices_) {
        DeviceDriver* driver = d->driver.get();
        if (driver == nullptr) continue;
        if (driver->cardClass() == CardClass::Expansion && !serviceExp) continue;
        driver->tick(step);
    }
}

// Expansion cards are polled even while tick passes over them, and the step carries the tick
// counter without advancing it.
void DeviceLayer::poll(Script* script) {
    std::unique_lock<ReentrantLock> variables;
    if (script != nullptr) variables = std::unique_lock(script->variableLock());
    std::lock_guard lock(lock_);
    const DriverStep step{script, tickCount_, config_.divisorAd};
    for (auto& d : devices_) {
        if (d->driver) d->driver->poll(step);
    }
}

// --- lookups and list ----------------------------------------------------------------------

CardDriver* DeviceLayer::findCard(CardClass cls, int idx) {
    // Cards without a matching device line have index -1 and must not be found by it.
    if (idx < 0) return nullptr;
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (!d->created || d->idx != idx) continue;
        // Several records may share an index, so a card without a companion is passed over and the
        // search goes on. The pointer returned is valid only until its record is destroyed, since
        // the lock ends with this call.
        if (cls == CardClass::Analog) {
            if (d->analogDriver != nullptr) return d->analogDriver;
        } else if (d->driver && d->driver->cardClass() == cls) {
            return d->driver.get();
        }
    }
    return nullptr;
}

c_exp* DeviceLayer::findExp(int idx) {
    // The cast holds because findCard returns only a driver of the class asked for; nullptr stays
    // nullptr.
    return static_cast<c_exp*>(findCard(CardClass::Expansion, idx));
}

void DeviceLayer::initialiseSteppers() {
    std::lock_guard lock(lock_);
    for (auto& d : devices_) {
        if (d->driver) d->driver->initialiseSteppers();
    }
}

std::size_t DeviceLayer::deviceCount() const {
    std::lock_guard lock(lock_);
    return devices_.size();
}

bool DeviceLayer::anyExp() const {
    std::lock_guard lock(lock_);
    return std::any_of(devices_.begin(), devices_.end(), [](const auto& d) {
        return d->driver && d->driver->cardClass() == CardClass::Expansion;
    });
}

std::vector<std::string> DeviceLayer::listLines() const {
    std::vector<std::string> lines;
    std::lock_guard lock(lock_);
    for (const auto& d : devices_) {
        const std::string head = "IDX = " + idxText(d->idx) + " - ";
        // The emulator's own record shows its number in hexadecimal, 0 as "$000". An emulator type
        // made for a peer or on a bus is listed like other cards.
        if (d->deviceType == kEmulatorType && !d->isVirtual && d->busDevice == nullptr) {
            lines.push_back(head + "Master Card Emulator - Device = $" + hex3(d->deviceNumber));
            continue;
        }
        std::string name;
        if (d->isVirtual) {
            name = std::string(listName(d->deviceType));
        } else if (d->busDevice != nullptr) {
            name = busListName(d->deviceType);
        } else {
            name = d->productString;
        }
        lines.push_back(head + name + " - Device = " + std::to_string(d->deviceNumber));
    }
    return lines;
}

// The callers in this layer have released the device lock by now, so the callback runs without it
// and can ask for listLines.
void DeviceLayer::refreshList() {
    if (listChanged_) listChanged_();
}

}  // namespace kivo::devices
