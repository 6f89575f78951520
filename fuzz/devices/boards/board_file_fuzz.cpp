// A board file from outside: any text is read; a file read without errors is written in its
// plain form, which must read back without errors to the same plain form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/boards/board_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo::devices::boards;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const BoardFileResult r = parseBoardFile(text, "fuzz.board");
    for (const BoardFileError& e : r.errors) {
        if (e.text().empty()) std::abort();
    }
    if (!r.ok()) return 0;
    const std::string plain = formatBoardFile(r.file);
    const BoardFileResult again = parseBoardFile(plain, "fuzz.board");
    if (!again.ok() || formatBoardFile(again.file) != plain) std::abort();
    if (again.file.modules() != r.file.modules() || r.file.modules() < 1 || r.file.modules() > 4)
        std::abort();
    return 0;
}
