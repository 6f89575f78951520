// Fixed-width columns of the list lines that the dialogs show in a monospaced font (and the
// headless commands print).
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The text followed by blanks up to width characters; a longer text is kept whole.
inline std::string padTo(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

// The text cut or padded with blanks to exactly width characters.
inline std::string fitTo(std::string_view text, std::size_t width) {
    return padTo(text.substr(0, width), width);
}

}  // namespace kivo
