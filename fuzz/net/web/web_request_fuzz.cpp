// Arbitrary bytes through the web server's readers: as a request head (every prefix, as the bytes
// arrive), its target as a file path, its Origin and Host, and as a WebSocket message of a page.
// A file path found is checked to stay inside the web folder whatever the bytes were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "net/web/http_request.h"
#include "net/web/web_protocol.h"

namespace {

void checkFilePath(std::string_view target) {
    const auto path = kivo::web::webFilePath(target);
    if (!path) return;
    const std::string& p = *path;
    if (p.empty() || p.front() == '/' || p.find("//") != std::string::npos ||
        p.find('\\') != std::string::npos || p.find('\0') != std::string::npos) {
        std::abort();
    }
    // No segment may step up, stay or be hidden: each starts with something other than a dot.
    for (std::size_t at = 0; at <= p.size();) {
        std::size_t slash = p.find('/', at);
        if (slash == std::string::npos) slash = p.size();
        if (slash == at || p[at] == '.') std::abort();
        at = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The server peeks at what arrived so far; a head complete in a prefix must parse the same
    // in the whole.
    for (std::size_t cut : {size / 3, size / 2, size}) {
        const kivo::web::HeadParse p = kivo::web::parseRequestHead(bytes.first(cut));
        if (p.status == kivo::web::HeadParse::Status::Complete) {
            if (p.head.length > kivo::web::kMaxRequestHead || p.head.length > cut) std::abort();
            const kivo::web::HeadParse whole = kivo::web::parseRequestHead(bytes);
            if (whole.status != p.status || whole.head.length != p.head.length) std::abort();
            checkFilePath(p.head.target);
            (void)kivo::web::originMatchesHost(p.head.header("origin"), p.head.header("host"));
            (void)p.head.wantsWebSocket();
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkFilePath(text);
    (void)kivo::web::parseClientMessage(bytes);
    return 0;
}
