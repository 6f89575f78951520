// The multiple-scripts line rules on any text: the scan never points outside the line, a card
// line given an IDX reads back with that IDX and its card kind, and a comment line is prepared
// unchanged. Every line of the input is tried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/script_lines.h"
#include "runtime/text_lines.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    forEachLine(input, [](std::string_view line, std::string_view) {
        const ScriptLineScan scan = scanScriptLine(line);
        if (scan.hasDevice && scan.idxPosition + scan.idxLength > line.size()) std::abort();
        if (scan.namePosition != std::string_view::npos &&
            scan.namePosition + scan.nameLength > line.size()) {
            std::abort();
        }
        const int kind = scriptDeviceKind(scan.linkKind);
        if (scan.isVar && kind >= 0) {
            const ScriptLineScan again = scanScriptLine(withLineIdx(line, scan, 77));
            if (!again.hasDevice || again.idx != 77 || scriptDeviceKind(again.linkKind) != kind) {
                std::abort();
            }
        }
        const std::string prepared = preparedGroupLine(line, 12, "fuzz.txt");
        if (scan.isComment && prepared != line) std::abort();
    });
    return 0;
}
