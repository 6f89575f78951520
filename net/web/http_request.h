// The web panel server's reading of what a browser sends before any page or socket exists: the
// head of an HTTP request (request line and headers), the file below the web folder that its
// target names, and whether a WebSocket handshake comes from a page of this server.
//
// Plain C++ on bytes, no sockets and no files, so that the bounds and the refusals are tested by
// tables and fuzzed. Every size is bounded here; the server never reads more than kMaxRequestHead
// bytes of a request it has not accepted yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::web {

inline constexpr std::size_t kMaxRequestHead = 8192;  // request line, headers, blank line
inline constexpr std::size_t kMaxRequestLine = 2048;
inline constexpr std::size_t kMaxHeaders = 64;

struct RequestHead {
    std::string method;   // "GET"
    std::string target;   // "/app.js?x=1", as sent
    std::string version;  // "HTTP/1.1"
    // Names lower-cased, values without the blanks around them, in the order sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t length = 0;  // bytes of the head, the blank line included

    // The first value of a header ("" when absent); name in lower case.
    std::string_view header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // A WebSocket handshake: "Upgrade: websocket" (any case) on a GET.
    bool wantsWebSocket() const;
};

struct HeadParse {
    enum class Status { NeedMore, Complete, Bad };
    Status status = Status::NeedMore;
    int httpStatus = 0;  // Bad: 400, 414 (request line too long), 431 (head too large), 505
    std::string reason;  // Bad: what was wrong, for the log
    RequestHead head;    // Complete
};

// Reads the head at the start of `bytes` (the bytes received so far). NeedMore while the blank
// line has not come and the bytes are still within the bounds.
HeadParse parseRequestHead(std::span<const std::uint8_t> bytes);

// The file a request target names, relative to the web folder ("index.html", "js/app.js"): "/"
// and a folder ending in "/" name its index.html. Nothing when the target could leave the folder
// or name a hidden file: a segment "..", ".", or one that starts with "."; an encoded "/", "\"
// or NUL; a character outside letters, digits, "-", "_", "." and "/" once decoded. The query
// and the fragment are dropped.
std::optional<std::string> webFilePath(std::string_view target);

// The target's path without query or fragment ("/ws?x" gives "/ws").
std::string_view targetPath(std::string_view target);

// The Content-Type of a file by its extension; "application/octet-stream" for others.
std::string_view contentType(std::string_view path);

// True when a WebSocket handshake's Origin ("http://192.0.2.7:8093") names the same host and
// port as its Host header ("192.0.2.7:8093"): the page was served by this server. A page of
// another site open in a browser on the cockpit network sends its own origin and is refused.
bool originMatchesHost(std::string_view origin, std::string_view host);

}  // namespace kivo::web
