/*
 * Sorts each datagram by its kind and updates the matching state, then tells the view. An
 * announcement creates a runtime record and asks for its device list; the count and line replies
 * fill that list. A double click on a device leaves a pending request, and the matching reply
 * turns it into the linked card with one of two models, which later card messages update. Removing
 * a runtime, through age or a new generation, also closes the information window and the card that
 * belong to it.
 */
#include "tools/monitor/monitor.h"

#include <algorithm>

#include "core/log_text.h"

namespace kivo::monitor {

using datagram::Kind;

Monitor::Monitor(MonitorSender& sender) : sender_(sender) {}

// --- receiving ----------------------------------------------------------------------------------

void Monitor::receive(std::string_view text, const std::string& address, int32_t port) {
    // Cut first, so that the log and every parser below see the same bounded text.
    if (text.size() > datagram::kMaxDatagram) text = text.substr(0, datagram::kMaxDatagram);
    if (console_) {
        // The log shows what came, escaped: a NUL or an escape sequence is seen, not obeyed.
        view_->logLine("Received \"" + logText(text, kMaxLoggedText) + "\" from " +
                       logText(address, 64) + " on port " + std::to_string(port));
    }
    const Kind kind = datagram::classify(text);
    switch (kind) {
        case Kind::Announcement:
            announcement(text, address, port);
            break;
        case Kind::InfoReply:
            if (const auto reply = datagram::parseInfoReply(text)) {
                // The reply's number is used directly as the array index, so the parser's range
                // and the array's size must agree.
                infoTexts_.replies[static_cast<std::size_t>(reply->first)] =
                    shownText(reply->second, kMaxShownText);
                view_->infoChanged(reply->first);
            }
            break;
        case Kind::DeviceCount:
        case Kind::DeviceLine:
            deviceList(kind, text, address, port);
            break;
        case Kind::Ping:
            // Probes keep a card session alive: answered only while a card window is open, and
            // only to the runtime of that card, so that no other session is kept alive.
            if (linked_ && Peer{linked_->address, linked_->port}.is(address, port))
                sender_.send(datagram::pongFor(text), address, port);
            break;
        case Kind::Inputs:
        case Kind::Outputs:
        case Kind::Relays:
        case Kind::Analogs:
        case Kind::Keys:
            cardMessage(kind, text, address, port);
            break;
        case Kind::DeviceInfo:
            link(text, address, port);
            break;
        default:
            break;
    }
}

// A runtime is known by address and port together, so two on one host are separate records. The
// pointer is good only until runtimes_ next grows or shrinks.
RuntimeRecord* Monitor::find(const std::string& address, int32_t port) {
    for (RuntimeRecord& r : runtimes_) {
        if (r.port == port && r.address == address) return &r;
    }
    return nullptr;
}

const RuntimeRecord* Monitor::runtime(int id) const {
    for (const RuntimeRecord& r : runtimes_) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

void Monitor::announcement(std::string_view text, const std::string& address, int32_t port) {
    const auto parsed = datagram::parseAnnouncement(text);
    if (!parsed || !unicastAddress(address) || port <= 0 || port > 65535) return;
    if (RuntimeRecord* known = find(address, port)) {
        // Every accepted announcement resets the age, but an unchanged generation stops there,
        // which keeps the record, its id and its device list.
        known->lastSeen = tick_;
        if (known->generation == parsed->generation) return;
        // A device came or went: the runtime is shown afresh with a new device list.
        removeRuntime(static_cast<std::size_t>(known - runtimes_.data()));
    }
    // At the limit new runtimes are ignored, while those already listed are still refreshed above.
    if (runtimes_.size() >= kMaxRuntimes) return;
    RuntimeRecord r;
    // Ids are not reused: a runtime shown afresh gets a new one, so an id the view still holds for
    // the old record finds nothing.
    r.id = nextId_++;
    r.address = address;
    r.port = port;
    r.lastSeen = tick_;
    r.generation = parsed->generation;
    r.text = shownText(text, kMaxShownText) + " - IP=" + address + ":" + std::to_string(port);
    runtimes_.push_back(std::move(r));
    view_->runtimeAdded(runtimes_.back());
    // Asked last, when the record exists, because device replies from an unlisted runtime are
    // dropped.
    sender_.send("LISTDEVICES", address, port);
}

void Monitor::removeRuntime(std::size_t index) {
    // The record is moved out before the erase, as its address, port and id are still needed
    // below. By the time the view is called, the runtime is no longer in the list.
    const RuntimeRecord r = std::move(runtimes_[index]);
    runtimes_.erase(runtimes_.begin() + static_cast<std::ptrdiff_t>(index));
    if (info_ && info_->is(r.address, r.port)) closeInfo();
    if (linked_ && Peer{linked_->address, linked_->port}.is(r.address, r.port)) closeCard();
    view_->runtimeRemoved(r.id);
}

void Monitor::age() {
    ++tick_;
    // Runs backwards because removeRuntime() erases the entry at i; the entries still to be
    // visited keep their indexes.
    for (std::size_t i = runtimes_.size(); i-- > 0;) {
        // A runtime last heard at tick 5 stays through ticks 6 and 7 and is removed at tick 8.
        if (tick_ - runtimes_[i].lastSeen > kMaxAgeTicks) removeRuntime(i);
    }
}

void Monitor::deviceList(Kind kind, std::string_view text, const std::string& address,
                         int32_t port) {
    RuntimeRecord* r = find(address, port);
    if (r == nullptr) return;
    // The count starts a new list: the old lines are cleared and the device lines that follow are
    // appended one by one. The announced number itself is not used.
    if (kind == Kind::DeviceCount) {
        r->devices.clear();
        view_->devicesCleared(r->id);
        return;
    }
    if (r->devices.size() >= kMaxDeviceLines) return;
    r->devices.push_back(
        shownText(text.substr(datagram::keyword(Kind::DeviceLine).size()), kMaxShownText));
    view_->deviceAdded(r->id, r->devices.back());
}

// --- information window -------------------------------------------------------------------------

void Monitor::openInfo(int runtimeId) {
    const RuntimeRecord* r = runtime(runtimeId);
    if (r == nullptr) return;
    const std::string server = r->address + ":" + std::to_string(r->port);
    // Opening the same runtime again keeps its last replies on show until new ones arrive.
    if (server != infoTexts_.server) {
        // Another runtime: its own replies fill the fields, not what the last one said.
        infoTexts_ = InfoTexts{server, {}};
        for (int i = 0; i < static_cast<int>(datagram::kInfoReplyCount); ++i)
            view_->infoChanged(i);
    }
    // A copy of address and port, not a pointer to the record, since records move when the list
    // changes.
    info_ = Peer{r->address, r->port};
    view_->infoChanged(-1);
    sender_.send("INFO", r->address, r->port);
    view_->infoOpened();
}

void Monitor::closeInfo() {
    if (!info_) return;
    info_.reset();
    view_->infoClosed();
}

void Monitor::sendToSelected(std::string_view text) {
    if (info_) sender_.send(text, info_->address, info_->port);
}

// --- linking ------------------------------------------------------------------------------------

void Monitor::linkDevice(int runtimeId, std::size_t deviceLine) {
    const RuntimeRecord* r = runtime(runtimeId);
    if (linked_ || r == nullptr || deviceLine >= r->devices.size()) return;
    const std::string& line = r->devices[deviceLine];
    // A line ending in "card 12" gives 12; a line without a blank is parsed whole. If that is no
    // number, nothing is sent.
    const std::size_t blank = line.rfind(' ');
    const auto number =
        datagram::parseNumber(blank == std::string::npos ? line : line.substr(blank + 1));
    if (!number) return;
    // Only one request is pending at a time: a second double click before the answer replaces the
    // first, whose answer is then ignored.
    pendingLink_ = Peer{r->address, r->port};
    pendingNumber_ = *number;
    sender_.send(datagram::linkDevice(*number), r->address, r->port);
}

void Monitor::link(std::string_view text, const std::string& address, int32_t port) {
    // Only the answer to our own "LINKDEVICE" opens a card window, and only from a runtime that
    // is listed (its ageing closes the window). A new generation on the way keeps the request.
    if (linked_ || !pendingLink_ || !pendingLink_->is(address, port)) return;
    if (find(address, port) == nullptr) return;
    const auto info = datagram::parseDeviceInfo(text);
    // An answer with another device number leaves the request pending, so the right one can still
    // follow.
    if (!info || info->number != pendingNumber_) return;
    pendingLink_.reset();
    linked_ = LinkedCard{address, port, *info, cardTitle(info->type, info->number)};
    // Exactly one of the two models exists while a card is linked, and it is made before
    // cardLinked() so that the view can build its window on it.
    if (linked_->auxiliary()) {
        aux_ = std::make_shared<AuxCardModel>(*info);
    } else {
        expansion_ = std::make_shared<ExpansionCardModel>(*info);
    }
    view_->cardLinked();
}

void Monitor::cardMessage(Kind kind, std::string_view text, const std::string& address,
                          int32_t port) {
    if (!linked_ || !Peer{linked_->address, linked_->port}.is(address, port)) return;
    const auto message = datagram::splitSession(text, datagram::keyword(kind));
    // The session number in the message must be that of the linked card, so late messages for a
    // card closed earlier do not reach the new model.
    if (!message || message->session != linked_->info.number) return;
    bool changed = false;
    if (kind == Kind::Keys) {
        const auto keys = datagram::parseKeys(message->body);
        if (!keys || !aux_) return;
        aux_->keys(*keys);
        changed = !keys->empty();
    } else {
        const auto pairs = datagram::parsePairs(message->body);
        if (!pairs) return;
        switch (kind) {
            case Kind::Inputs:
                if (expansion_) changed = expansion_->inputs(*pairs);
                break;
            case Kind::Outputs:
                if (expansion_) changed = expansion_->outputs(*pairs);
                break;
            case Kind::Relays:
                if (aux_) changed = aux_->relays(*pairs);
                break;
            default: {  // "EA:"
                // The linked_ check at the top guarantees one model, so without an expansion model
                // aux_ is not null.
                AnalogLabels& labels = expansion_ ? expansion_->analog() : aux_->analog();
                labels.report(*pairs);
                // With "Not Show" on, the model still gets the report but the view is not told to
                // redraw.
                changed = !labels.notShow && !pairs->empty();
            }
        }
    }
    if (changed) view_->cardChanged();
}

void Monitor::sendToCard(std::string_view text) {
    if (linked_) sender_.send(text, linked_->address, linked_->port);
}

void Monitor::closeCard() {
    if (!linked_) return;
    // The order matters: the stop command needs linked_, which is cleared before the view is
    // called so that a closeCard() from inside cardUnlinked() returns at once. The models are
    // released last, so the view can still read them during that call.
    sender_.send(datagram::stopDevice(linked_->info.number), linked_->address, linked_->port);
    linked_.reset();
    view_->cardUnlinked();
    expansion_.reset();
    aux_.reset();
}

// --- helpers ------------------------------------------------------------------------------------

std::string shownText(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    std::string s(text.substr(0, limit));
    for (char& c : s) {
        // Plain char may be signed, and then every byte from 0x80 up would be negative and count
        // as below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) c = '.';
    }
    // The mark comes on top of the limit, so a cut text is limit + 3 characters long.
    if (cut) s += "...";
    return s;
}

bool unicastAddress(std::string_view address) {
    std::array<int, 4> octets{};
    std::size_t n = 0;
    while (n < 4) {
        const std::size_t dot = address.find('.');
        // Without a further dot the length is npos, which takes the whole rest as the last part.
        const std::string_view part = address.substr(0, dot);
        // At most three digits keep the value at 999 or less, so the sum below cannot overflow.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        octets[n++] = value;
        if (dot == std::string_view::npos) break;
        address.remove_prefix(dot + 1);
        // Reached after a fourth part that is followed by a dot, so "1.2.3.4." is refused as well
        // as "1.2.3.4.5".
        if (n == 4) return false;  // a fifth part
    }
    // Too few parts end the loop early: "10.1" stops with n = 2.
    if (n != 4) return false;
    if (octets == std::array<int, 4>{0, 0, 0, 0}) return false;
    if (octets == std::array<int, 4>{255, 255, 255, 255}) return false;
    return octets[0] < 224;  // 224 and up: multicast and reserved
}

}  // namespace kivo::monitor
