/*
 * Parses the head of an HTTP request and answers the questions a small web server has about it:
 * which file a target means, what type that file has, and whether an Origin belongs to the Host.
 * parseRequestHead() works on the bytes received so far and keeps no state, so it is called again
 * from the start of the buffer as more arrive. It stores header names in lower case, and the
 * lookups in RequestHead rely on that. The functions do no input or output.
 */
#include "net/web/http_request.h"

#include <algorithm>
#include <cctype>

namespace kivo::web {

namespace {

char lower(char c) {
    // tolower() is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A token character of RFC 9110 (method and header names).
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

bool hasControl(std::string_view s) {
    // Tab is let through, as it may stand inside a header value. A lone CR or LF is caught here,
    // since only the pair CR LF ends a line.
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

HeadParse bad(int status, std::string reason) {
    HeadParse p;
    p.status = HeadParse::Status::Bad;
    p.httpStatus = status;
    p.reason = std::move(reason);
    return p;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view RequestHead::header(std::string_view name) const {
    // Compares exactly, so name must be in lower case. The first of several equal headers wins,
    // and a missing header looks like an empty one; hasHeader() tells them apart. The view lives
    // as long as this head.
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return {};
}

bool RequestHead::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first == name; });
}

bool RequestHead::wantsWebSocket() const {
    // The method is case-sensitive, the header value is not. The value must be this one word: a
    // list of protocols does not match.
    return method == "GET" && equalsNoCase(trimmed(header("upgrade")), "websocket");
}

HeadParse parseRequestHead(std::span<const std::uint8_t> bytes) {
    // The view takes one byte more than the limit, enough to tell a head that is too large from
    // one that just fills it, however much body follows.
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()),
                               std::min(bytes.size(), kMaxRequestHead + 1));
    const std::size_t end = all.find("\r\n\r\n");
    // Without a line end yet, all bytes so far count as the request line, so an endless one is
    // refused before the head is complete.
    const std::size_t firstLineEnd = all.find("\r\n");
    if (firstLineEnd == std::string_view::npos ? all.size() > kMaxRequestLine
                                               : firstLineEnd > kMaxRequestLine) {
        return bad(414, "request line longer than " + std::to_string(kMaxRequestLine) + " bytes");
    }
    if (end == std::string_view::npos || end + 4 > kMaxRequestHead) {
        if (all.size() > kMaxRequestHead || (end != std::string_view::npos)) {
            return bad(431,
                       "request head larger than " + std::to_string(kMaxRequestHead) + " bytes");
        }
        // The end has not arrived and the limits still hold: the caller reads more and calls
        // again.
        return {};
    }
    HeadParse p;
    RequestHead& h = p.head;
    // Counts the blank line too, so whatever follows the head in the buffer starts at this
    // position.
    h.length = end + 4;
    const std::string_view line = all.substr(0, firstLineEnd);
    if (hasControl(line)) return bad(400, "control character in the request line");
    const std::size_t sp1 = line.find(' ');
    // A missing first space carries over as npos, so the one test below covers no space and one
    // space; its second half refuses a third.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return bad(400, "request line is not METHOD TARGET VERSION");
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method)) return bad(400, "method is no token");
    if (target.empty() || target.front() != '/') return bad(400, "target does not start with /");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return bad(505, "version is not HTTP/1.0 or HTTP/1.1");
    }
    h.method = std::string(method);
    h.target = std::string(target);
    h.version = std::string(version);

    std::size_t at = firstLineEnd + 2;
    // The last header's CR LF is the first half of the four bytes at end, hence the + 2. In "GET /
    // HTTP/1.1", "Host: a" and a blank line, at starts at 16 and end is 23; after the header at is
    // 25 and the loop stops. Without headers end is 14, and 16 < 16 fails at once.
    while (at < end + 2) {
        const std::size_t eol = all.find("\r\n", at);
        const std::string_view field = all.substr(at, eol - at);
        at = eol + 2;
        // Tested before the header is added, so exactly kMaxHeaders are accepted.
        if (h.headers.size() == kMaxHeaders) {
            return bad(431, "more than " + std::to_string(kMaxHeaders) + " headers");
        }
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) return bad(400, "header line without a colon");
        const std::string_view name = field.substr(0, colon);
        // A blank before the colon or a folded line is refused: proxies read them differently.
        if (!isToken(name)) return bad(400, "header name is no token");
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (hasControl(value)) return bad(400, "control character in a header value");
        h.headers.emplace_back(lowered(name), std::string(value));
    }
    p.status = HeadParse::Status::Complete;
    return p;
}

std::string_view targetPath(std::string_view target) {
    // Without a query or fragment the search gives npos, and substr then returns the whole target.
    return target.substr(0, target.find_first_of("?#"));
}

// Turns a request target into a relative file path, or nothing if it is not plainly one. It first
// decodes and checks each character, then checks the result segment by segment, so an encoded dot
// is judged like a plain one. "/img/a%2Db.svg?v=2" gives "img/a-b.svg", "/" gives "index.html" and
// "/docs/" gives "docs/index.html".
std::optional<std::string> webFilePath(std::string_view target) {
    const std::string_view path = targetPath(target);
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Two digits must follow: in "/a%2" the sign is at 2 and the size is 4, so 2 + 2 >= 4
            // refuses it.
            if (i + 2 >= path.size()) return std::nullopt;
            const int hi = hexValue(path[i + 1]);
            const int lo = hexValue(path[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            // An encoded separator would pass a check made on the raw target.
            if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
            i += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        // Applied after decoding, and % is not in the list, so "%25" is refused and no path can be
        // decoded twice.
        if (!std::isalnum(u) && c != '-' && c != '_' && c != '.' && c != '/') return std::nullopt;
        decoded += c;
    }
    std::string out;
    std::size_t at = 1;
    while (at <= decoded.size()) {
        std::size_t slash = decoded.find('/', at);
        if (slash == std::string::npos) slash = decoded.size();
        const std::string_view segment = std::string_view(decoded).substr(at, slash - at);
        at = slash + 1;
        if (segment.empty()) {
            // An empty segment is allowed only at the very end, where it stands for a trailing
            // slash or the root.
            if (slash != decoded.size()) return std::nullopt;  // "//" inside the path
            continue;
        }
        // Refuses "." and "..", which could lead out of the folder, and hidden files with them.
        if (segment.front() == '.') return std::nullopt;
        if (!out.empty()) out += '/';
        out += segment;
    }
    // decoded is never empty here, as the path was checked to start with a slash.
    if (decoded.back() == '/') out += out.empty() ? "index.html" : "/index.html";
    return out;
}

std::string_view contentType(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
    };
    // Lower case so that "A.PNG" is found too. The entries' order does not matter: each starts
    // with its dot, so ".js" does not match "a.mjs". The result points to static text and outlives
    // path.
    const std::string lower = lowered(path);
    for (const Type& t : kTypes) {
        if (lower.ends_with(t.extension)) return t.type;
    }
    return "application/octet-stream";
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    // An empty Origin, "null" and https origins all end here as no match.
    if (origin.size() <= kScheme.size() || !equalsNoCase(origin.substr(0, kScheme.size()), kScheme))
        return false;
    origin.remove_prefix(kScheme.size());
    host = trimmed(host);
    if (origin.empty() || host.empty()) return false;
    // Port 80 may be written or left out on either side.
    auto withPort = [](std::string_view h) {
        std::string s = lowered(h);
        const std::size_t bracket = s.rfind(']');
        const std::size_t colon = s.rfind(':');
        // A colon before the closing bracket belongs to an IPv6 address and is no port: "[::1]"
        // becomes "[::1]:80", while "[::1]:8080" stays as it is.
        if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
            s += ":80";
        return s;
    };
    return withPort(origin) == withPort(host);
}

}  // namespace kivo::web
