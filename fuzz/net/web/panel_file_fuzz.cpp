// Arbitrary bytes as a panel file: the parser must not crash, and whatever it reads must write
// back (the writer keeping every line) into a text that reads as the same panel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/web/panel_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kivo::web::Panel panel = kivo::web::parsePanel(text, "panels/f.panel");
    if (!panel.errors.empty()) return 0;
    // Moved by one pixel, every widget's line is rewritten from its fields.
    std::vector<kivo::web::PanelItem> moved = panel.widgets;
    for (kivo::web::PanelItem& w : moved) {
        for (auto& [key, value] : w.fields) {
            if (key == "x") value = value == "0" ? "1" : "0";
        }
    }
    const std::vector<kivo::web::PanelItem>* lists[] = {&panel.widgets, &moved};
    for (const auto* widgets : lists) {
        const kivo::web::Panel again = kivo::web::parsePanel(
            kivo::web::writePanel(panel, panel.surface, *widgets), "panels/f.panel");
        if (!again.errors.empty() || again.widgets.size() != widgets->size()) std::abort();
        for (std::size_t n = 0; n < widgets->size(); ++n) {
            if (!again.widgets[n].sameFields((*widgets)[n])) std::abort();
        }
    }
    return 0;
}
