// Fuzzes the loader: records to nodes, parent search, binding to lists and cards. The first input
// byte picks the variant (even: plain, odd: encoded); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/script.h"
#include "core/script_loader.h"

namespace {

// Finds a card for every IDX below 4 so that the binding calls run too.
struct AnyCard : kivo::CardDriver {
    kivo::CardClass cls;
    explicit AnyCard(kivo::CardClass c) : cls(c) {}
    kivo::CardClass cardClass() const override { return cls; }
};

struct AnyCards : kivo::CardDirectory {
    AnyCard cards[7] = {AnyCard(kivo::CardClass::Expansion), AnyCard(kivo::CardClass::Keys),
                        AnyCard(kivo::CardClass::Servos),    AnyCard(kivo::CardClass::Stepper),
                        AnyCard(kivo::CardClass::Relays),    AnyCard(kivo::CardClass::DcMotor),
                        AnyCard(kivo::CardClass::Analog)};
    kivo::CardDriver* findCard(kivo::CardClass cls, int idx) override {
        return idx >= 0 && idx < 4 ? &cards[static_cast<int>(cls)] : nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[1] != 4) return 0;  // only version-4 files reach the records
    const bool encoded = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    auto script = std::make_unique<kivo::Script>();
    AnyCards cards;
    (void)kivo::loadScriptBytes(*script, file, encoded ? "fuzz.ssc" : "fuzz.ssi", nullptr, &cards);
    return 0;
}
