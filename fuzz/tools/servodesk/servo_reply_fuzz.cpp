// Arbitrary input reports from 16-servo cards through servodesk's reply decoder and its card
// list. The input is cut into reports at every byte 0xFF; the first byte of each report picks
// one of two plugged cards (bit 0), or an unplug and plug of the second (0xFE). A decoded reply
// must keep every limit within what the card can hold (0 to 1022).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "devices/cards/card_kinds.h"
#include "platform/hid/fake_hid_backend.h"
#include "tools/servodesk/servo_desk.h"

namespace {

class QuietView : public kivo::servodesk::ServoDeskView {
public:
    void cardsChanged() override {}
    void selectionChanged() override {}
    void limitsChanged() override {}
    void log(std::string_view) override {}
    void writeFailed(const kivo::servodesk::ServoCard&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo;
    hid::FakeHidBackend fake;
    QuietView view;
    servodesk::ServoDesk desk(fake, view);
    const auto plug = [&](std::uint16_t n) {
        return fake.plugCard(devices::kSixteenServoKindCode, n, "Servos card",
                             servodesk::kReportSize);
    };
    hid::HidHandle cards[2] = {plug(1), plug(2)};
    desk.start();
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        std::size_t cut = 0;
        while (cut < rest.size() && rest[cut] != 0xFF)
            ++cut;
        const auto report = rest.subspan(0, cut);
        rest = cut < rest.size() ? rest.subspan(cut + 1) : std::span<const std::uint8_t>{};
        if (report.empty()) continue;
        if (report[0] == 0xFE) {
            fake.unplug(cards[1]);
            cards[1] = plug(2);
            continue;
        }
        const auto decoded = servodesk::decodeReply(report.subspan(1));
        if (decoded.status == servodesk::DecodedReply::Status::Limits) {
            for (int32_t v : decoded.reply.values) {
                if (v < 0 || v > 1022) __builtin_trap();
            }
        }
        fake.feed(cards[report[0] & 1], report.subspan(1));
    }
    for (const servodesk::ServoCard& card : desk.cards()) {
        for (const auto* limits : {&card.minimum, &card.maximum}) {
            for (int32_t v : *limits) {
                if (v < 0 || v > 1023) __builtin_trap();
            }
        }
    }
    return 0;
}
