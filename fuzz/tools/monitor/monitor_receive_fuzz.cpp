// Arbitrary datagrams through kivomonitor's receive path, from a few senders (and now and then a
// broadcast address), with ageing and the user's actions in between. The input is cut into
// datagrams at every byte 0xFF; the first byte of each picks the sender, and a datagram of one
// byte 0xF0 to 0xFE is an action instead (age, double clicks, card window controls, close).
// Nothing may crash, nothing may grow past its bound, and the monitor may send only short
// datagrams, only to unicast addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/monitor/monitor.h"

namespace {

using namespace kivo;
using namespace kivo::monitor;

class CheckingSender : public MonitorSender {
public:
    void send(std::string_view text, const std::string& address, int32_t port) override {
        if (text.size() > datagram::kMaxDatagram) std::abort();
        if (!unicastAddress(address) || port <= 0 || port > 65535) std::abort();
    }
};

class CheckingView : public MonitorView {
public:
    void logLine(const std::string& line) override {
        // "Received " + quoted text + " from " + address + " on port " + number; the text and
        // the address are escaped (at most four characters a byte, "\xNN") and cut, each with a
        // note of what was left out, and no control character reaches the line.
        if (line.size() > 4 * kMaxLoggedText + 4 * 64 + 128) std::abort();
        for (const char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) std::abort();
        }
    }
};

// The card window's controls, as a user might press them.
void cardActions(Monitor& m, std::uint8_t pick) {
    if (auto exp = m.expansion()) {
        for (const std::string& s : (pick & 1) ? exp->allOn() : exp->allOff())
            m.sendToCard(s);
        if (auto click = exp->clickOutput(pick)) m.sendToCard(*click);
        std::string position = std::to_string(pick % 70), value = std::to_string(pick % 17);
        if (auto d = exp->digitSend(position, value)) m.sendToCard(*d);
        std::string initial = "1", number = std::to_string(pick * 4099);
        if (auto n = exp->numberSend(initial, number)) m.sendToCard(*n);
        exp->analog().notShow = (pick & 2) != 0;
    }
    if (auto aux = m.auxiliary()) {
        std::string hf = (pick & 1) ? "F" : "x", spd = "6", max = std::to_string(pick), steps = "0";
        if (auto c = aux->stepperInitialize(pick % 4, hf, spd, max, steps)) m.sendToCard(*c);
        m.sendToCard(aux->servoMoved(pick % 8, pick * 5));
        aux->selectBank((pick & 4) != 0);
        if (auto r = aux->clickRelay(pick % 9)) m.sendToCard(*r);
        m.sendToCard(aux->dcMotorMoved(pick % 7, pick));
    }
}

void check(const Monitor& m) {
    if (m.runtimes().size() > kMaxRuntimes) std::abort();
    for (const RuntimeRecord& r : m.runtimes()) {
        if (r.devices.size() > kMaxDeviceLines) std::abort();
        if (r.text.size() > kMaxShownText + 64) std::abort();
    }
    if (m.linked() != (m.expansion() != nullptr || m.auxiliary() != nullptr)) std::abort();
    if (auto aux = m.auxiliary(); aux && aux->keyList().size() > AuxCardModel::kMaxKeys)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingSender sender;
    CheckingView view;
    Monitor monitor(sender);
    monitor.setView(&view);
    monitor.setConsole(true);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    std::uint8_t pick = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view d = input.substr(start, end - start);
        start = end + 1;
        const auto first = d.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(d.front());
        if (d.size() == 1 && first >= 0xF0) {
            const RuntimeRecord* r =
                monitor.runtimes().empty() ? nullptr : &monitor.runtimes().front();
            const int firstId = r != nullptr ? r->id : 0;
            const std::size_t lastLine =
                r != nullptr && !r->devices.empty() ? r->devices.size() - 1 : 0;
            switch (first) {
                case 0xFE:
                    monitor.age();
                    break;
                case 0xFD:
                    monitor.linkDevice(firstId, lastLine);
                    break;
                case 0xFC:
                    monitor.openInfo(firstId);
                    break;
                case 0xFB:
                    monitor.closeCard();
                    break;
                case 0xFA:
                    monitor.reloadRuntime();
                    monitor.refreshInfo();
                    break;
                case 0xF9:
                    monitor.closeInfo();
                    break;
                default:
                    cardActions(monitor, pick++);
                    break;
            }
            check(monitor);
            continue;
        }
        if (!d.empty()) d.remove_prefix(1);
        const std::string address =
            first % 8 == 7 ? "255.255.255.255" : "127.0.0." + std::to_string(first % 3 + 1);
        monitor.receive(d, address, 5000 + first % 4);
        check(monitor);
    }
    monitor.closeCard();
    return 0;
}
