// The device layer: the list of connected cards (c_device records) with their drivers, the IDX
// rule, USB discovery, arrival and removal through a HID back end, the creation of bus, board and
// virtual devices for the CAN bus link, the board link and the datagram protocol, the driver
// lookups by IDX for the script loader, the 10 ms tick and poll steps of the drivers, and the main
// window's device list texts.
//
// Threads and locks. The layer lives on the main thread: HID events, input reports, creation,
// removal and the lookups run there. The 10 ms tick thread runs tick(); set-variable (on any
// thread) reaches drivers through their outputs. Two locks guard the drivers:
// - the re-entrant device lock (lock()) guards the device list and the input side of every
//   driver (input groups, analogue values, key rings, the master input reassembly);
// - the script's variable lock guards the output side (command queues, banks, report images)
//   and the session lists, because set-variable changes them with only that lock held.
// Lock order: the variable lock first, the device lock second; code that holds the device lock
// never takes the variable lock. Input reports take the device lock; the tick, the key drain,
// record removal and session changes take both; anything else that drives a card from outside
// (a peer's datagrams) takes both too. A record is never freed under a running tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/card_driver.h"
#include "core/hooks.h"
#include "devices/c_device.h"
#include "devices/device_index.h"
#include "platform/hid/hid_backend.h"

namespace kivo {
class Script;
}

namespace kivo::devices {

class c_exp;

// What the device layer reads from kivo.ini.
struct DeviceLayerConfig {
    bool disabled = false;          // ZELCARD_DISABLE
    std::vector<DeviceLine> lines;  // device lines in file order
    int divisorAd = 1;              // DIVISOR_AD
};

// The bus link's sending side: the eight bytes after the report id to a card on the bus.
class BusDataSink {
public:
    virtual ~BusDataSink() = default;
    virtual void sendData(tcbusDevice& device, std::span<const std::uint8_t> eightBytes) = 0;
};

using DriverFactory = std::function<std::unique_ptr<DeviceDriver>(c_device&, DriverServices&)>;

class DeviceLayer : public CardDirectory, private hid::HidListener, private DriverServices {
public:
    // hid may be nullptr (no USB); log may be nullptr. seed starts the device list generation.
    DeviceLayer(hid::HidBackend* hid, LogSink* log, std::uint32_t seed);
    ~DeviceLayer() override;
    DeviceLayer(const DeviceLayer&) = delete;
    DeviceLayer& operator=(const DeviceLayer&) = delete;

    // --- plug-ins (main thread, before startDevices) -----------------------------------------
    void setEmulator(CardEmulator* emulator) { emulator_ = emulator; }
    void setBusSink(BusDataSink* sink) { busSink_ = sink; }
    void setSessionOwner(PeerSessionOwner* owner) { sessionOwner_ = owner; }
    // The driver of a kind other than c_exp (c_key, c_ser, c_stp, c_rel, c_dcm).
    void setDriverFactory(DriverKind kind, DriverFactory factory);
    // Called on the main thread whenever the device list changes.
    void setListChanged(std::function<void()> callback) { listChanged_ = std::move(callback); }

    // --- lifecycle (main thread) -------------------------------------------------------------
    // Device lines and settings; with disabled set no line is kept and no device is created.
    void configure(DeviceLayerConfig config);
    void startDevices();
    void stopDevices();
    bool disabled() const { return config_.disabled; }
    // The variable table whose variables are unlinked when a driver goes; nullptr detaches.
    void attachScript(Script* script);
    // Switches the tick's servicing of c_exp drivers on or off (decided at script start).
    void setExpServicing(bool on) { expServicing_ = on; }
    bool expServicing() const { return expServicing_; }

    // --- periodic steps ----------------------------------------------------------------------
    // 10 ms tick thread: every driver's tick (c_exp only while serviced). script may be nullptr.
    void tick(Script* script);
    // Poll timer, main thread: key drains and the queues flushed there.
    void poll(Script* script);

    // --- devices of the other links (main thread) --------------------------------------------
    c_device* createVirtualDevice(int deviceType, int peerNumber);
    c_device* createBusDevice(tcbusDevice& bus, int kindCode, std::uint16_t deviceNumber);
    // Destroys every record of a bus card, after "STOPDEVICE " to its sessions.
    void removeBusDevice(tcbusDevice& bus);
    // The eight data bytes of a bus card, handed over like a USB input report.
    void busInputReport(tcbusDevice& bus, std::span<const std::uint8_t> data);
    // A board presented as an expansion card (type 4): its serial number is the device number
    // and its board file gives the modules (1 to 4), whatever the matching device line says.
    // productName is what the device list shows in place of a USB card's product string.
    c_device* createBoardDevice(BoardPort& board, std::uint16_t serial, int modules,
                                const std::string& productName);
    // Destroys the record of a board (its line ended or the board link stops).
    void removeBoardDevice(BoardPort& board);
    // A master input report that the board link built from the board's messages.
    void boardInputReport(BoardPort& board, std::span<const std::uint8_t> data);
    // Detents of a board's encoder whose first input is `firstInput` (+ clockwise).
    void boardEncoder(BoardPort& board, int firstInput, int detents);
    void destroyDevice(c_device& device);
    // A card came while the script runs: the script's variables of its IDX are bound to it, it
    // gets their last outputs (bindCardsThatCame), and a virtual expansion card hands every
    // input of its owner's first report to the script. Called for USB and bus cards as they
    // are created, for a virtual card once its sessions are attached (so that it passes the
    // outputs on to its owner). Main thread.
    void cardCame(c_device& device);
    // The link to a virtual card's owner was cut and is back (probes went unanswered, then an
    // answer came): the card gets the script's outputs again (resendCardOutputs). Main thread.
    void resendScriptOutputs(c_device& device);
    void attachSession(c_device& device, PeerSession& session);
    void detachSession(c_device& device, PeerSession& session);

    // --- lookups -----------------------------------------------------------------------------
    CardDriver* findCard(CardClass cls, int idx) override;
    void initialiseSteppers() override;
    c_exp* findExp(int idx);
    // Runs f(const c_device&) for every record in list order under the device lock; f must not
    // take the variable lock (nor attach sessions or destroy devices).
    template <typename F>
    void forEachDevice(F&& f) const {
        std::lock_guard lock(lock_);
        for (const auto& d : devices_)
            f(static_cast<const c_device&>(*d));
    }
    std::size_t deviceCount() const;
    bool anyExp() const;

    // --- state -------------------------------------------------------------------------------
    // The device-layer-ready flag: set when a c_exp is created, cleared by start and stop.
    bool ready() const { return ready_; }
    int32_t generation() const { return generation_; }
    int32_t tickCount() const { return tickCount_; }
    const DeviceIndexRule& indexRule() const { return rule_; }
    // The main window's device list, one line per record in list order.
    std::vector<std::string> listLines() const;
    std::recursive_mutex& lock() const { return lock_; }

private:
    // HidListener
    void hidArrived(const hid::HidDeviceInfo& device) override;
    void hidRemoved(hid::HidHandle handle) override;
    void hidInputReport(hid::HidHandle handle, std::span<const std::uint8_t> data) override;
    // DriverServices
    void writeReport(c_device& device, std::span<const std::uint8_t> report) override;
    void log(std::string_view line) override;
    CardEmulator* emulator() override { return emulator_; }

    struct NewDevice {
        int deviceType = 0;
        int kindCode = -1;
        hid::HidHandle usb = hid::kNoHidDevice;
        std::string product;
        tcbusDevice* bus = nullptr;
        bool isVirtual = false;
        std::uint16_t number = 0;
        BoardPort* board = nullptr;
        int boardModules = 1;
    };
    c_device* createDevice(const NewDevice& n);
    // Unlinks the variables of the record's drivers, stops its sessions and frees it.
    // stopText(session) gives the text each session gets.
    void destroyRecord(c_device* record, bool layerStopping);
    void refreshList();
    void setReady(bool on);

    hid::HidBackend* hid_;
    LogSink* log_;
    CardEmulator* emulator_ = nullptr;
    BusDataSink* busSink_ = nullptr;
    PeerSessionOwner* sessionOwner_ = nullptr;
    std::map<DriverKind, DriverFactory> factories_;
    std::function<void()> listChanged_;

    DeviceLayerConfig config_;
    DeviceIndexRule rule_;
    Script* script_ = nullptr;

    mutable std::recursive_mutex lock_;
    std::vector<std::unique_ptr<c_device>> devices_;
    bool ignoreEvents_ = true;
    bool hidStarted_ = false;
    std::atomic<bool> expServicing_{false};
    std::atomic<bool> ready_{false};
    std::atomic<int32_t> generation_{0};
    std::atomic<int32_t> tickCount_{0};
    std::mutex writeFailedMutex_;
    std::set<const c_device*> writeFailed_;  // cards whose failed write was logged
    std::set<DriverKind> missingDriverLogged_;
};

}  // namespace kivo::devices
