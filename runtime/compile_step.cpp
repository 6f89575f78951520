/*
 * Chooses by extension which scripts need compiling, builds the names for them, and turns the
 * compiler's log and error output back into text. The output name is built on the full name, so
 * both point to the same directory. The functions keep no state, and failures come back as values:
 * the name as given, a one-line message or no error.
 */
#include "runtime/compile_step.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kivo {

namespace {

// Only the last extension counts: "a.ssi.txt" gives ".TXT". A name without one gives an empty
// string, which matches no test.
std::string upperExtension(const std::string& name) {
    std::string ext = std::filesystem::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

}  // namespace

bool needsCompile(const std::string& scriptFile) {
    const std::string ext = upperExtension(scriptFile);
    return ext == ".TXT" || ext == ".LST";
}

bool isPlainScriptName(const std::string& scriptFile) {
    return upperExtension(scriptFile) == ".SSI";
}

std::string scriptFullName(const std::string& scriptFile) {
    if (scriptFile.empty()) return scriptFile;
    std::error_code ec;
    auto full = std::filesystem::absolute(scriptFile, ec);
    // Normalising works on the text alone: "." and ".." are folded without following symbolic
    // links, and the script need not exist.
    return ec ? scriptFile : full.lexically_normal().string();
}

std::string compileOutputName(const std::string& scriptFile) {
    std::filesystem::path p(scriptFullName(scriptFile));
    p.replace_extension(".ssi");
    return p.string();
}

std::vector<std::string> compileLogMessages(const std::string& logFile) {
    std::ifstream in(logFile, std::ios::binary);
    if (!in) return {"Cannot read the compiler log " + logFile};
    std::vector<std::string> lines;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Binary mode keeps the CR of a CRLF line end, so it is cut here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (++n > 3) lines.push_back(line);
    }
    return lines;
}

std::optional<FirstCompileError> firstCompileError(const std::string& compilerErrors,
                                                   const std::string& source) {
    const std::string prefix = source + ":";
    std::size_t at = 0;
    while (at < compilerErrors.size()) {
        std::size_t end = compilerErrors.find('\n', at);
        if (end == std::string::npos) end = compilerErrors.size();
        std::string_view rest(compilerErrors.data() + at, end - at);
        at = end + 1;
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        FirstCompileError error;
        const std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits != 0 && digits != std::string_view::npos && rest[digits] == ':' && digits < 10) {
            error.line = std::stoi(std::string(rest.substr(0, digits)));
            rest.remove_prefix(digits + 1);
        }
        while (rest.starts_with(' '))
            rest.remove_prefix(1);
        error.text = std::string(rest);
        return error;
    }
    return std::nullopt;
}

}  // namespace kivo
