// What a board sends, from outside, to the board link over a real device layer: the input is
// read as a list of steps, each a message framed with the shared codec (so that its CRC is right
// and every message kind is reached), raw bytes for the line, a step of the clock, or outputs
// the script sets, which are then flushed.
//   0xFF: the clock moves 250 ms        0xFE n bytes...: n raw bytes
//   0xFD o v d: output o, value v, digit o code d, servo v position o * 4, then a flush
//   code n payload...: a message with that code and n % 49 payload bytes
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/boards/board_link.h"
#include "devices/device_layer.h"

namespace {

using namespace kivo::devices;
using namespace kivo::devices::boards;

class NullLine : public BoardLine {
public:
    bool setBaud(int, std::string&) override { return true; }
    void send(std::span<const std::uint8_t>) override {}
};

const char* const kFile =
    "board uno\nserial 5\nswitch pin 2 input 0\nencoder pins 3 4 input 286\n"
    "output pin 5 output 255\nanalog pin A0 channel 4\nservo pin 9 servo 16\n"
    "display din 6 clk 7 cs 8 chips 8 digits 192\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const BoardFile file = parseBoardFile(kFile, "fuzz.board").file;
    DeviceLayer layer(nullptr, nullptr, 1);
    layer.configure(DeviceLayerConfig{false, {kivo::DeviceLine{0, 4, 1, 0, 1}}, 1});
    layer.startDevices();
    layer.setExpServicing(true);
    BoardCatalog catalog(BoardFolder{{file}, {}});
    BoardLink link("fuzz", layer, catalog, nullptr);
    NullLine line;
    Clock::time_point now{};
    link.start(line, now);

    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const std::uint8_t step = next();
        if (step == 0xFF) {
            now += kHelloInterval;
            link.timer(now);
            layer.tick(nullptr);
        } else if (step == 0xFE) {
            const std::size_t n = std::min<std::size_t>(next(), size - at);
            link.received(std::span(data + at, n), now);
            at += n;
        } else if (step == 0xFD) {
            const int o = next();
            const int v = next();
            const int d = next();
            link.setOutput(o, v);
            link.setDigit(o, d);
            link.setServo(v, o * 4);
            link.flush();
        } else {
            std::vector<std::uint8_t> payload;
            const std::size_t n = next() % (kivo_board::kMaxPayload + 1);
            for (std::size_t i = 0; i < n && at < size; ++i)
                payload.push_back(next());
            link.received(messageFrame(step, payload), now);
        }
        if (link.phase() == BoardLink::Phase::Refused || link.phase() == BoardLink::Phase::Closed)
            link.start(line, now);
    }
    link.lineEnded();
    if (layer.deviceCount() != 0) std::abort();
    return 0;
}
