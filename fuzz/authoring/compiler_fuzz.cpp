// Source text in, document and compile log out. Any input must end in a log (never a crash or a
// hang); a source that compiles must give node texts that compile again to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/document_file.h"

namespace {

using namespace kivo::authoring;

const LanguageTexts& texts() {
    static const LanguageTexts t;  // built-in message texts
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    CompileOptions options;
    options.logTimeOfDay = false;
    Document doc;
    const CompileResult first = compileSource(source, "fuzz.txt", doc, texts(), options);
    if (first.log.empty()) std::abort();
    (void)documentRecords(doc);
    if (first.failed) return 0;

    const std::string text = doc.sourceText();
    Document again;
    const CompileResult second = compileSource(text, "again.txt", again, texts(), options);
    if (second.failed || again.sourceText() != text) std::abort();
    return 0;
}
