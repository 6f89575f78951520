// kivo.ini from outside: any bytes through the settings reader (conversion errors must name the
// file, never crash) and through the Setup dialog's file model, whose rewrite must come to a
// fixed point: shown and saved again, a saved file gives the same values and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/settings.h"
#include "runtime/setup_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kivo::Settings previous;
    kivo::Settings out;
    const kivo::SettingsReadResult read = kivo::parseSettings(text, "kivo.ini", previous, out);
    if (!read.ok && read.error.find("kivo.ini") == std::string::npos) std::abort();

    // The Setup dialog shows a file and saves it: the saved file is a fixed point, shown and
    // saved again it gives the same text and the same values (only the first save may normalise
    // a value, such as a toggle delay of 0 ticks that is saved as 1).
    auto roundTrip = [](std::string_view in, kivo::SetupValues& shown) {
        kivo::SetupFile file;
        file.parse(in);
        shown = kivo::SetupValues::fromFile(file);
        shown.applyTo(file, shown);
        return file.text();
    };
    kivo::SetupValues first;  // may differ from the second where the first save normalised
    kivo::SetupValues second;
    kivo::SetupValues third;
    const std::string once = roundTrip(text, first);
    const std::string twice = roundTrip(once, second);
    const std::string thrice = roundTrip(twice, third);
    if (twice != once || thrice != once || third.text != second.text ||
        third.checked != second.checked) {
        std::abort();
    }
    return 0;
}
