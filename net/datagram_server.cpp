/*
 * Dispatches each incoming datagram by its kind and keeps the sessions that tie a peer's address,
 * port and number to a device. A session that feeds a local device comes from the owner of a
 * virtual card; the others link a peer to a card of this runtime. A slave's cards arrive in steps:
 * slaveOffer asks for the list, each device line is answered with a link request, and the device
 * information that follows creates the virtual device. Locks are taken in one order:
 * datagramLock_, script variables, device layer, listLock_.
 */
#include "net/datagram_server.h"

#include <algorithm>

#include "devices/c_device.h"
#include "devices/cards/c_ad.h"
#include "devices/cards/c_dcm.h"
#include "devices/cards/c_exp.h"
#include "devices/cards/c_rel.h"
#include "devices/cards/c_ser.h"
#include "devices/cards/c_stp.h"
#include "devices/cards/card_kinds.h"
#include "devices/device_layer.h"

namespace kivo::datagram {

namespace {

constexpr int kAuxiliaryType = 90;  // device types from here on are the auxiliary cards

// The sender as log lines name it.
std::string peerText(const std::string& address, int32_t port) {
    return address + ":" + std::to_string(port);
}

template <typename Driver>
Driver* driverOf(const devices::c_device& d) {
    return dynamic_cast<Driver*>(d.driver.get());
}

}  // namespace

DatagramServer::DatagramServer(DatagramSender& sender, DatagramRuntime& runtime,
                               devices::DeviceLayer* layer)
    : sender_(sender),
      runtime_(runtime),
      layer_(layer),
      refusals_([this](const std::string& line) { runtime_.log(line); },
                "datagrams dropped (hosts ZELP_ALLOW does not let in)") {
    if (layer_ != nullptr) layer_->setSessionOwner(this);
}

DatagramServer::~DatagramServer() {
    // The device layer outlives this server: take every session out of its device's list so that
    // no card sends to a freed session, and stop being the layer's session owner.
    std::lock_guard datagram(datagramLock_);
    if (layer_ != nullptr) {
        CardLocks locks = lockCards();
        std::lock_guard list(listLock_);
        // The devices keep plain pointers to these sessions, so each one leaves its device's list
        // before clear frees it.
        for (auto& s : sessions_) {
            if (s->device() != nullptr) std::erase(s->device()->sessions, s.get());
        }
        sessions_.clear();
        layer_->setSessionOwner(nullptr);
    }
}

// --- lifecycle -------------------------------------------------------------------------------

void DatagramServer::start(DatagramServerConfig config) {
    std::lock_guard datagram(datagramLock_);
    config_ = std::move(config);
    if (config_.monitorTime < 1) config_.monitorTime = 1;
    refusals_.forgetHosts();
    active_ = true;
    announceAndOffer();
}

void DatagramServer::stop() {
    std::lock_guard datagram(datagramLock_);
    active_ = false;
    periodCalls_ = 0;
    std::lock_guard list(listLock_);
    // Sessions without a device are the slave offers; dropping them lets the slave's next offer
    // start a new exchange. Sessions with a device stay listed, since their devices still refer to
    // them.
    std::erase_if(sessions_, [](const auto& s) { return s->device() == nullptr; });
}

void DatagramServer::announceAndOffer() {
    const int32_t generation = layer_ != nullptr ? layer_->generation() : 0;
    sender_.sendTo(announcement(announcementName(config_.name), config_.version, generation),
                   config_.announcementHost, config_.announcementPort);
    if (config_.slave) sender_.sendTo("VIRTUALKIVO", config_.masterHost, config_.masterPort);
}

void DatagramServer::period() {
    std::lock_guard datagram(datagramLock_);
    if (!active_) return;
    refusals_.flush();
    // Counts calls, not time: with a monitorTime of 5, four calls end here and the fifth announces
    // and probes. The refusals above are flushed at every call while active.
    if (++periodCalls_ < config_.monitorTime) return;
    periodCalls_ = 0;
    announceAndOffer();
    keepAlive();
}

// Goes through the sessions newest first, by serial instead of by pointer: removing one virtual
// device can free several sessions, and a pointer kept from before could then refer to freed
// memory. Needs datagramLock_ held.
void DatagramServer::keepAlive() {
    std::vector<std::uint64_t> order;
    {
        std::lock_guard list(listLock_);
        for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
            order.push_back((*it)->serial());
    }
    for (std::uint64_t serial : order) {
        c_con* s = nullptr;
        {
            std::lock_guard list(listLock_);
            for (auto& c : sessions_) {
                if (c->serial() == serial) s = c.get();
            }
        }
        if (s == nullptr) continue;  // freed with a virtual device ended earlier in this pass
        // A pong sets the count back to 0, so it reaches the limit after kMaxMissedPings probes in
        // a row without an answer. The next pass then ends the session instead of probing again.
        if (s->missedPings < kMaxMissedPings) {
            s->send(ping(s->sessionNumber()));
            ++s->missedPings;
        } else if (s->feedsLocalDevice() && s->device() != nullptr && layer_ != nullptr) {
            // The owner of a virtual device went silent: the device ends with all its sessions.
            runtime_.log("Datagrams: " + s->address() + ":" + std::to_string(s->port()) +
                         " stopped answering, virtual device " +
                         std::to_string(s->device()->deviceNumber) + " removed");
            // listLock_ is free at this point because the layer hands the sessions back through
            // releaseSession, which takes it.
            layer_->destroyDevice(*s->device());
        } else {
            CardLocks locks = lockCards();
            removeSession(s);
        }
    }
}

// --- sessions --------------------------------------------------------------------------------

DatagramServer::CardLocks DatagramServer::lockCards() {
    // Variables before devices: taking them the other way round on another path could deadlock.
    // Without a script there is no variable lock, without a layer no device lock, and that member
    // stays empty.
    CardLocks locks;
    if (ReentrantLock* v = runtime_.variableLock()) locks.variables = std::unique_lock(*v);
    if (layer_ != nullptr) locks.devices = std::unique_lock(layer_->lock());
    return locks;
}

// Address, port and number together identify a session. The pointer is returned after listLock_ is
// let go, so a caller that goes on to use the session holds the card locks, which the layer also
// holds when it releases one.
c_con* DatagramServer::findSession(const std::string& address, int32_t port, int32_t number) {
    std::lock_guard list(listLock_);
    for (auto& s : sessions_) {
        if (s->sessionNumber() == number && s->port() == port && s->address() == address)
            return s.get();
    }
    return nullptr;
}

// Returns nullptr when the table is full; no older session is pushed out. Each session gets the
// next serial, so keepAlive can tell a freed session from a later one.
c_con* DatagramServer::addSession(const std::string& address, int32_t port, int32_t number,
                                  bool feeds, devices::c_device* device) {
    std::lock_guard list(listLock_);
    if (sessions_.size() >= kMaxSessions) return nullptr;
    sessions_.push_back(
        std::make_unique<c_con>(sender_, address, port, number, feeds, device, nextSerial_++));
    return sessions_.back().get();
}

// Needs the card locks. The session leaves its device first and is freed second; the caller's
// pointer is dead afterwards.
void DatagramServer::removeSession(c_con* session) {
    if (session->device() != nullptr && layer_ != nullptr)
        layer_->detachSession(*session->device(), *session);
    std::lock_guard list(listLock_);
    std::erase_if(sessions_, [&](const auto& s) { return s.get() == session; });
}

void DatagramServer::releaseSession(devices::PeerSession& session) {
    // Called by the device layer with its locks held; the device's list is cleared by the layer.
    std::lock_guard list(listLock_);
    std::erase_if(sessions_, [&](const auto& s) { return s.get() == &session; });
}

std::vector<DatagramServer::SessionView> DatagramServer::sessions() const {
    std::lock_guard list(listLock_);
    std::vector<SessionView> out;
    for (const auto& s : sessions_) {
        out.push_back(
            SessionView{s->address(), s->port(), s->sessionNumber(), s->feedsLocalDevice(),
                        s->device() != nullptr ? s->device()->deviceNumber : -1, s->missedPings});
    }
    return out;
}

bool DatagramServer::allowed(const std::string& address) {
    if (!config_.refusal) return true;
    const std::optional<std::string> refusal = config_.refusal(address);
    if (!refusal) return true;
    refusals_.refused(address, *refusal);
    return false;
}

void DatagramServer::reply(std::string_view text, const std::string& address, int32_t port) {
    sender_.sendTo(text, address, port);
}

// --- receive ---------------------------------------------------------------------------------

void DatagramServer::receive(std::string_view text, const std::string& address, int32_t port) {
    std::lock_guard datagram(datagramLock_);
    if (!active_ || text.size() > kMaxDatagram) return;
    // Tested before the kind, so a refused host gets no answer at all, not even to a probe.
    if (!allowed(address)) return;
    const Kind kind = classify(text);

    switch (kind) {
        case Kind::Pong:
            if (auto s = parsePong(text)) pong(*s, address, port);
            return;
        // Needs no session, so a peer can probe before linking: "PING7" is answered "PONG7:".
        case Kind::Ping: {
            // A probe of the full length would need a longer answer than a datagram may be.
            const std::string pong = pongFor(text);
            if (pong.size() <= kMaxDatagram) reply(pong, address, port);
            return;
        }
        case Kind::VirtualKivo:
            slaveOffer(address, port);
            return;
        case Kind::Analogs:
        case Kind::Outputs:
        case Kind::Inputs:
        case Kind::Digits:
        case Kind::Numbers:
        case Kind::Relays:
        case Kind::StepperTarget:
        case Kind::DcMotors:
        case Kind::Servos:
        case Kind::StepperConfig:
            cardCommand(kind, text, address, port);
            return;
        // Each line of the peer's list is answered on its own, so one ending in "Device = 1234"
        // gives "LINKDEVICE 1234". Lines starting with "DEVICE:" are another kind and end in the
        // default branch, so those emulators are not linked.
        case Kind::DeviceLine:
            reply(datagram::linkDevice(deviceLineNumber(text)), address, port);
            return;
        case Kind::DeviceInfo:
            deviceInfo(text, address, port);
            return;
        case Kind::Reload:
            runtime_.log("Datagrams: reload requested by " + peerText(address, port));
            runtime_.requestReload();
            return;
        case Kind::Empty:
            runtime_.log("Datagrams: empty script requested by " + peerText(address, port));
            runtime_.requestEmptyScript();
            return;
        case Kind::Quit:
            runtime_.log("Datagrams: shutdown requested by " + peerText(address, port));
            runtime_.requestExit();
            return;
        case Kind::Info:
            sendInfo(address, port);
            return;
        case Kind::ListDevices:
            sendDeviceList(address, port);
            return;
        case Kind::LinkDevice:
            if (auto n = parseLinkDevice(text)) linkDevice(*n, address, port);
            return;
        case Kind::StopDevice:
            if (auto s = parseStopDevice(text)) stopSession(*s, address, port);
            return;
        default:
            // "SK:" (only a monitor shows key codes), the replies a monitor gets, and anything
            // else.
            return;
    }
}

// Resets the probe count and decides whether the link was cut. keepAlive adds 1 per probe, so a
// peer that answers each one arrives here with 1; a count of 2 means the earlier probe had no
// answer, and the device's state is sent again. Numbers that match no session are ignored.
void DatagramServer::pong(int32_t number, const std::string& address, int32_t port) {
    c_con* session = nullptr;
    bool cut = false;
    {
        std::lock_guard list(listLock_);
        for (auto& c : sessions_) {
            if (c->sessionNumber() == number && c->port() == port && c->address() == address) {
                // A probe before the one answered went unanswered: the link was cut for a while
                // and what was sent meanwhile may be lost.
                cut = c->missedPings >= 2;
                c->missedPings = 0;
                session = c.get();
                break;
            }
        }
    }
    if (!cut || session == nullptr || session->device() == nullptr || layer_ == nullptr) return;
    runtime_.log("Datagrams: " + peerText(address, port) + " answers again after " +
                 "unanswered probes; device " + std::to_string(session->device()->deviceNumber) +
                 " sent again");
    if (session->feedsLocalDevice()) {
        // A virtual card: its owner gets the script's outputs again.
        layer_->resendScriptOutputs(*session->device());
    } else {
        // A card of this runtime: the peer gets its full state again.
        CardLocks locks = lockCards();
        sendFullState(*session->device(), session->sessionNumber(), *session);
    }
}

// A slave repeats its offer with each announcement; the session kept here makes the device list be
// asked for once as long as that session lasts. It has no device and its number is kSlaveSession,
// and keepAlive probes it like the others.
void DatagramServer::slaveOffer(const std::string& address, int32_t port) {
    if (findSession(address, port, kSlaveSession) != nullptr) return;
    if (addSession(address, port, kSlaveSession, true, nullptr) == nullptr) return;
    runtime_.log("Datagrams: slave runtime " + peerText(address, port) +
                 " offers its cards; asking for its device list");
    reply("LISTDEVICES", address, port);
}

void DatagramServer::sendInfo(const std::string& address, int32_t port) {
    for (const std::string& r : infoReplies(runtime_.infoTexts()))
        reply(r, address, port);
}

void DatagramServer::sendDeviceList(const std::string& address, int32_t port) {
    std::vector<std::string> lines{deviceCount(config_.version)};
    if (layer_ != nullptr) {
        int position = 0;
        layer_->forEachDevice([&](const devices::c_device& d) {
            // An emulator that is neither virtual nor on a bus device gets the line form with its
            // position. position counts every device, not just emulators: an emulator listed after
            // two cards has position 2.
            if (d.deviceType == devices::kEmulatorType && !d.isVirtual && d.busDevice == nullptr) {
                lines.push_back(emulatorLine(position, d.deviceNumber));
            } else if (d.isVirtual) {
                lines.push_back(deviceLine(d.idx, devices::listName(d.deviceType), d.deviceNumber));
            } else if (d.busDevice != nullptr) {
                lines.push_back(
                    deviceLine(d.idx, devices::busListName(d.deviceType), d.deviceNumber));
            } else {
                lines.push_back(deviceLine(d.idx, d.productString, d.deviceNumber));
            }
            ++position;
        });
    }
    for (const std::string& l : lines)
        reply(l, address, port);
}

// Several devices can carry the number, and each gets a session of its own. They are collected
// first so that sending and attaching happen outside the layer's walk, which hands out const
// references.
void DatagramServer::linkDevice(int32_t number, const std::string& address, int32_t port) {
    if (layer_ == nullptr) return;
    CardLocks locks = lockCards();
    std::vector<devices::c_device*> targets;
    layer_->forEachDevice([&](const devices::c_device& d) {
        if (d.deviceNumber == number) targets.push_back(const_cast<devices::c_device*>(&d));
    });
    for (devices::c_device* d : targets) {
        c_con* s = addSession(address, port, number, false, d);
        if (s == nullptr) return;
        runtime_.log("Datagrams: " + peerText(address, port) + " linked to device " +
                     std::to_string(number));
        DeviceInfo info{number, d->deviceType, {}};
        const devices::Capabilities& c = d->caps;
        info.counts = {c.inputs, c.outputs, c.firstOutput, c.analogInputs,
                       c.servos, c.motors,  c.steppers,    c.displayDigits,
                       c.keys,   c.relays,  d->modules};
        // The order matters: the peer ignores state for a session it does not know, so the device
        // information has to go first. Attaching comes last, and with the card locks held
        // throughout, a change made under them cannot fall between the full state and the
        // attachment.
        s->send(datagram::deviceInfo(info));
        sendFullState(*d, number, *s);
        layer_->attachSession(*d, *s);
    }
}

// Sends the card's present values as ordinary list messages, which a peer runtime applies through
// cardCommand. Expects the card locks to be held, as both callers do.
void DatagramServer::sendFullState(const devices::c_device& d, int32_t session, c_con& to) {
    if (d.deviceType >= kAuxiliaryType) {
        // stateBody has to begin with the ":" that ends the session number, since none is added
        // here.
        if (auto* ad = dynamic_cast<devices::c_ad*>(d.analogDriver); ad && ad->channelCount() > 0)
            to.send("EA:" + std::to_string(session) + ad->stateBody());
        if (auto* rel = driverOf<devices::c_rel>(d)) {
            std::vector<Pair> relays;
            for (int r = 1; r <= devices::c_rel::kRelays; ++r)
                relays.push_back(Pair{r, rel->relayValue(r)});
            to.send(pairMessage("SR:", session, relays));
        }
        return;
    }
    auto* exp = driverOf<devices::c_exp>(d);
    if (exp == nullptr) return;
    std::vector<Pair> inputs;
    // Inputs count from 0, 72 to a module: one module gives 0 to 71. Without modules the list is
    // empty and the message still goes out.
    for (int i = 0; i < d.modules * 72 && i < devices::c_exp::kInputs; ++i)
        inputs.push_back(Pair{i, exp->inputState(i)});
    to.send(pairMessage("ED:", session, inputs));

    std::vector<Pair> outputs;
    int first = 1;
    int last = d.modules * 64;
    // By default outputs run from 1, 64 to a module, so two modules give 1 to 128. The types
    // selected here use their capabilities: a first output of 11 with 45 outputs gives 11 to 55.
    if (!(d.deviceType < 5 || d.deviceType == devices::kPedestalType)) {
        first = d.caps.firstOutput;
        last = d.caps.firstOutput + d.caps.outputs - 1;
    }
    for (int o = std::max(first, 0); o <= last && o < devices::c_exp::kOutputStates; ++o)
        outputs.push_back(Pair{o, exp->outputState(o)});
    to.send(pairMessage("SD:", session, outputs));

    if (d.caps.analogInputs > 0) {
        std::vector<Pair> analogs;
        for (int ch = 1; ch <= d.caps.analogInputs; ++ch)
            analogs.push_back(Pair{ch, exp->analogValue(ch)});
        to.send(pairMessage("EA:", session, analogs));
    }
}

// What ends depends on the direction. For a card of this runtime the peer's session goes and the
// card stays; for a virtual card the device itself goes. A slave offer has no device and is left
// alone.
void DatagramServer::stopSession(int32_t number, const std::string& address, int32_t port) {
    devices::c_device* virtualDevice = nullptr;
    {
        CardLocks locks = lockCards();
        c_con* s = findSession(address, port, number);
        if (s == nullptr || s->device() == nullptr) return;
        if (!s->feedsLocalDevice()) {
            runtime_.log("Datagrams: " + peerText(address, port) + " unlinked from device " +
                         std::to_string(s->device()->deviceNumber));
            removeSession(s);
            return;
        }
        virtualDevice = s->device();
        runtime_.log("Datagrams: " + peerText(address, port) + " ended virtual device " +
                     std::to_string(virtualDevice->deviceNumber));
    }
    // The owner ended a virtual device: every session of it gets "STOPDEVICE ", all are handed
    // back here, and the device list is refreshed.
    if (layer_ != nullptr) layer_->destroyDevice(*virtualDevice);
}

void DatagramServer::deviceInfo(std::string_view text, const std::string& address, int32_t port) {
    if (layer_ == nullptr) return;
    const auto info = parseDeviceInfo(text);
    if (!info || findSession(address, port, info->number) != nullptr) return;
    // Keeps the number plus kVirtualNumberOffset within 16 bits: 64535 becomes 65535 and is
    // accepted, 64536 is refused.
    if (info->number < 0 || info->number > 0xFFFF - kVirtualNumberOffset) return;
    // Tested before the device is created, which would otherwise be left without a session when
    // the table is full.
    if (sessions().size() >= kMaxSessions) return;
    devices::c_device* d = layer_->createVirtualDevice(info->type, info->number);
    if (d == nullptr) return;
    CardLocks locks = lockCards();
    if (c_con* s = addSession(address, port, info->number, true, d)) {
        // Attached before cardCame, so that the outputs sent again have a session to go out on.
        layer_->attachSession(*d, *s);
        runtime_.log("Datagrams: " + peerText(address, port) + " added virtual device " +
                     std::to_string(d->deviceNumber));
        // A card that was here before (its owner's PC was cut off, or restarted) is driven by
        // the script again, and its owner gets what the script set.
        layer_->cardCame(*d);
    }
}

void DatagramServer::cardCommand(Kind kind, std::string_view text, const std::string& address,
                                 int32_t port) {
    // The message is parsed completely before a card lock is taken or a value set, so a malformed
    // list changes nothing.
    const auto message = splitSession(text, keyword(kind));
    if (!message) return;
    std::optional<std::vector<Pair>> pairs;
    std::optional<std::vector<Quintuple>> quintuples;
    if (kind == Kind::StepperConfig) {
        quintuples = parseQuintuples(message->body);
        if (!quintuples) return;
    } else {
        pairs = parsePairs(message->body);
        if (!pairs) return;
    }

    CardLocks locks = lockCards();
    // The sender's own session selects the card, so a peer reaches just the devices it is linked
    // to or feeds.
    c_con* s = findSession(address, port, message->session);
    if (s == nullptr || s->device() == nullptr) return;
    const devices::c_device& d = *s->device();
    const bool exp = d.deviceType < kAuxiliaryType;

    switch (kind) {
        case Kind::Analogs:
            // Measured values come from the card's owner, so they are accepted for a virtual card
            // and ignored for a card of this runtime.
            if (!s->feedsLocalDevice()) return;
            if (exp) {
                if (auto* e = driverOf<devices::c_exp>(d))
                    for (const Pair& p : *pairs)
                        e->setAnalogValue(p.a, p.b);
            } else if (auto* ad = dynamic_cast<devices::c_ad*>(d.analogDriver)) {
                for (const Pair& p : *pairs)
                    ad->setAnalogValue(p.a, p.b);
            }
            return;
        case Kind::Outputs:
            // The opposite direction: a linked peer may set the outputs of this runtime's card,
            // while the owner of a virtual card may not set them here.
            if (s->feedsLocalDevice() || !exp) return;
            if (auto* e = driverOf<devices::c_exp>(d))
                for (const Pair& p : *pairs)
                    e->setOutputValue(p.a, p.b);
            return;
        case Kind::Inputs:
            if (!s->feedsLocalDevice() || !exp) return;
            if (auto* e = driverOf<devices::c_exp>(d)) {
                for (const Pair& p : *pairs)
                    e->setInputBit(p.a, p.b);
                // Called once after the whole list, so that the bits of one message count as one
                // report.
                e->inputReportApplied();
            }
            return;
        case Kind::Digits:
            // From here on the direction is not tested; the card type and the driver class decide.
            if (!exp) return;
            if (auto* e = driverOf<devices::c_exp>(d))
                for (const Pair& p : *pairs)
                    e->setDigit(p.a, p.b);
            return;
        case Kind::Numbers:
            if (!exp) return;
            // The width is the count of characters in decimal, minus sign included: "5,120;"
            // writes 120 three wide at 5, and "5,-12;" is three wide too.
            if (auto* e = driverOf<devices::c_exp>(d))
                for (const Pair& p : *pairs)
                    e->writeNumber(p.a, static_cast<int>(std::to_string(p.b).size()), p.b);
            return;
        case Kind::Relays:
            if (auto* r = driverOf<devices::c_rel>(d))
                for (const Pair& p : *pairs)
                    r->setRelayValue(p.a, p.b);
            return;
        case Kind::StepperTarget:
            if (auto* st = driverOf<devices::c_stp>(d))
                for (const Pair& p : *pairs)
                    st->setStepperTarget(p.a, p.b);
            return;
        case Kind::DcMotors:
            if (auto* m = driverOf<devices::c_dcm>(d))
                for (const Pair& p : *pairs)
                    m->setDcMotor(p.a, p.b);
            return;
        case Kind::Servos:
            if (auto* sv = driverOf<devices::c_ser>(d))
                for (const Pair& p : *pairs)
                    sv->setServo(p.a, p.b);
            return;
        case Kind::StepperConfig:
            if (auto* st = driverOf<devices::c_stp>(d)) {
                for (const Quintuple& q : *quintuples) {
                    // Motor numbers outside 1 to kMotors are skipped and the rest of the list
                    // still applies.
                    if (q.a >= 1 && q.a <= devices::c_stp::kMotors)
                        st->bindStepper(q.a, q.b, q.c, q.d, q.e);
                }
                // The configuration report, then every motor moved to its position again.
                st->initialiseSteppers();
            }
            return;
        default:
            return;
    }
}

}  // namespace kivo::datagram
