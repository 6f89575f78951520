// Grouped sources: the input is cut into files at every NUL byte and grouped; the grouped source
// then goes through the compiler. Never a crash; every table entry is -1 or a variable number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/grouped_sources.h"

using namespace kivo::authoring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<GroupFile> files;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        files.push_back(
            {"f" + std::to_string(files.size()), std::string(input.substr(start, end - start))});
        start = end + 1;
    }
    const GroupedSource grouped = buildGroupedSource(files);
    if (grouped.tables.size() != files.size()) std::abort();
    for (const RenumberTable& t : grouped.tables)
        for (int32_t n : t)
            if (n < -1 || n > 9999) std::abort();

    static const LanguageTexts texts;
    CompileOptions options;
    options.logTimeOfDay = false;
    Document doc;
    const CompileResult r = compileSource(grouped.text, "config_kivo.tmp", doc, texts, options);
    if (r.log.empty()) std::abort();
    return 0;
}
