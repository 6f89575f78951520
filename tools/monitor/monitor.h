// kivomonitor's logic, without sockets or widgets: the runtimes learnt from their announcements
// (records `okivo` with their device lines), their ageing, the status texts of the information
// window, and the one linked card (`tdev`) with the model of its card window. It handles every
// received datagram in the monitor's order, sends through a MonitorSender and tells a
// MonitorView what changed.
//
// Outside input never grows it without bound: runtimes, device lines and shown texts are capped,
// and only the runtime a card is linked to (or the one asked to link) is listened to for card
// messages and probes.
//
// Owned by the MonitorEndpoint; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/datagram_codec.h"
#include "tools/monitor/card_models.h"

namespace kivo::monitor {

inline constexpr int kAgeingMs = 3000;
// A runtime whose last announcement is more than this many ageing ticks old is removed.
inline constexpr int32_t kMaxAgeTicks = 2;
inline constexpr std::size_t kMaxRuntimes = 1024;
inline constexpr std::size_t kMaxDeviceLines = 256;
// Texts from the network are cut to these lengths before they are shown.
inline constexpr std::size_t kMaxShownText = 200;
inline constexpr std::size_t kMaxLoggedText = 300;

class MonitorSender {
public:
    virtual ~MonitorSender() = default;
    virtual void send(std::string_view text, const std::string& address, int32_t port) = 0;
};

// A runtime seen on the network (okivo).
struct RuntimeRecord {
    int id = 0;  // names the runtime's tree line
    std::string address;
    int32_t port = 0;
    int32_t lastSeen = 0;    // ageing tick of the last announcement
    int32_t generation = 0;  // the number after "#"
    std::string text;        // announcement + " - IP=" address ":" port
    std::vector<std::string> devices;
};

// The twelve "INFO" replies (INFO1 to INFOC) and the server field of the information window.
struct InfoTexts {
    std::string server;  // "KIVO Server : "
    std::array<std::string, datagram::kInfoReplyCount> replies{};
};

// The linked card (tdev).
struct LinkedCard {
    std::string address;
    int32_t port = 0;
    datagram::DeviceInfo info;
    std::string title;
    bool auxiliary() const { return info.type >= 90; }
};

// What the windows are told. Every call comes from inside a Monitor call on the main thread.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void logLine(const std::string& /*line*/) {}
    virtual void runtimeAdded(const RuntimeRecord& /*runtime*/) {}
    virtual void runtimeRemoved(int /*id*/) {}
    virtual void devicesCleared(int /*id*/) {}
    virtual void deviceAdded(int /*id*/, const std::string& /*line*/) {}
    virtual void infoOpened() {}
    virtual void infoChanged(int /*reply: 0 to 11, -1 the server field*/) {}
    virtual void infoClosed() {}
    virtual void cardLinked() {}
    virtual void cardChanged() {}
    virtual void cardUnlinked() {}
};

class Monitor {
public:
    explicit Monitor(MonitorSender& sender);
    // nullptr: nobody is told.
    void setView(MonitorView* view) { view_ = view != nullptr ? view : &quiet_; }

    // One received datagram from address:port (IPv4 dotted). Longer ones than a datagram can be
    // are cut.
    void receive(std::string_view text, const std::string& address, int32_t port);
    // Every 3000 ms: one tick older; runtimes silent for more than two ticks are removed.
    void age();

    // "Consola ON/OFF": every received datagram goes to the log.
    void setConsole(bool on) { console_ = on; }
    bool console() const { return console_; }

    // --- the tree ------------------------------------------------------------------------------
    const std::vector<RuntimeRecord>& runtimes() const { return runtimes_; }
    const RuntimeRecord* runtime(int id) const;
    int32_t tick() const { return tick_; }
    // Double click on a runtime line: select it for the information window and ask for "INFO".
    void openInfo(int runtimeId);
    // Double click on a device line (while no card is linked): "LINKDEVICE " + the number after
    // the line's last blank, to the runtime of the parent line.
    void linkDevice(int runtimeId, std::size_t deviceLine);

    // --- the information window ----------------------------------------------------------------
    bool infoOpen() const { return info_.has_value(); }
    const InfoTexts& infoTexts() const { return infoTexts_; }
    // "Reload KIVO", "EMPTY Script", "Stop KIVO", "Refresh INFO": to the selected runtime.
    void reloadRuntime() { sendToSelected("RELOAD"); }
    void emptyScript() { sendToSelected("EMPTY"); }
    void stopRuntime() { sendToSelected("QUIT"); }
    void refreshInfo() { sendToSelected("INFO"); }
    void closeInfo();

    // --- the linked card -----------------------------------------------------------------------
    bool linked() const { return linked_.has_value(); }
    const LinkedCard* linkedCard() const { return linked_ ? &*linked_ : nullptr; }
    // The model of the card window; the window keeps it as long as it exists.
    const std::shared_ptr<ExpansionCardModel>& expansion() const { return expansion_; }
    const std::shared_ptr<AuxCardModel>& auxiliary() const { return aux_; }
    // Sends a card command of the card window to the linked runtime.
    void sendToCard(std::string_view text);
    // Closing the card window: "STOPDEVICE " n ":" to the linked runtime, unlinked.
    void closeCard();

private:
    struct Peer {
        std::string address;
        int32_t port = 0;
        bool is(const std::string& a, int32_t p) const { return port == p && address == a; }
    };

    RuntimeRecord* find(const std::string& address, int32_t port);
    void announcement(std::string_view text, const std::string& address, int32_t port);
    void removeRuntime(std::size_t index);
    void deviceList(datagram::Kind kind, std::string_view text, const std::string& address,
                    int32_t port);
    void cardMessage(datagram::Kind kind, std::string_view text, const std::string& address,
                     int32_t port);
    void link(std::string_view text, const std::string& address, int32_t port);
    void sendToSelected(std::string_view text);

    MonitorSender& sender_;
    MonitorView quiet_;
    MonitorView* view_ = &quiet_;
    bool console_ = false;
    int32_t tick_ = 0;
    int nextId_ = 1;
    std::vector<RuntimeRecord> runtimes_;

    std::optional<Peer> info_;  // the runtime of the open information window
    InfoTexts infoTexts_;

    std::optional<Peer> pendingLink_;  // asked with "LINKDEVICE " pendingNumber_
    int32_t pendingNumber_ = 0;
    std::optional<LinkedCard> linked_;
    std::shared_ptr<ExpansionCardModel> expansion_;
    std::shared_ptr<AuxCardModel> aux_;
};

// A text from the network as the windows show it: cut to `limit` characters ("..." marks a cut)
// and with control characters (C0, DEL and C1) replaced by ".". The console log shows such text
// with logText() instead, so that every byte that came can be read there.
std::string shownText(std::string_view text, std::size_t limit);

// True for an IPv4 unicast address in dotted form: the monitor sends to nothing else (no
// broadcast, multicast or unspecified address, whatever a datagram claims).
bool unicastAddress(std::string_view address);

}  // namespace kivo::monitor
