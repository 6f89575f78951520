// Fuzzes the compiled-file codec in both variants. The first input byte picks the variant (even:
// plain, odd: encoded); the rest is the file. Whatever decodes must encode again, and the writer's
// output must always read back: plain files byte for byte, encoded files without a conversion
// error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/record_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto variant = (data[0] & 1) != 0 ? kivo::FileVariant::Encoded : kivo::FileVariant::Plain;
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    const kivo::DecodedFile decoded = kivo::decodeCompiledFile(file, variant);
    const auto written = kivo::encodeCompiledFile(decoded.records, variant);
    const kivo::DecodedFile reread = kivo::decodeCompiledFile(written, variant);
    if (!decoded.records.empty() && !reread.ok()) std::abort();
    if (reread.records.size() != decoded.records.size()) std::abort();
    if (variant == kivo::FileVariant::Plain &&
        kivo::encodeCompiledFile(reread.records, variant) != written) {
        std::abort();
    }
    return 0;
}
