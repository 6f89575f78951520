// ASCII import: any input ends as an import, message 70 or message 71, never a crash. What this
// system writes from an imported document must always read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "authoring/document.h"
#include "authoring/export_ascii.h"
#include "authoring/import_ascii.h"

using namespace kivo::authoring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Document doc;
    const AsciiImportResult first = importAscii(doc, text, "fuzz.txt");
    if (first.status == AsciiImportStatus::Damaged) {
        if (first.error.empty() || doc.nodeCount() != 0) std::abort();
        return 0;
    }
    Document again;
    const AsciiImportResult second = importAscii(again, exportAscii(doc), "again.txt");
    if (second.status == AsciiImportStatus::Damaged || second.skippedCommands != 0) std::abort();
    return 0;
}
