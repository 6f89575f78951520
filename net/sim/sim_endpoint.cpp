/*
 * Translates between address text and a SimEndpoint. parseSimEndpoint() trims the text and chooses
 * the form by prefix, or else by which of "/" and ":" occur, leaving host and port to parseTcp().
 * Empty text selects defaultSocketPath(), and text() writes the prefixed form.
 */
#include "net/sim/sim_endpoint.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace kivo::sim {

std::string SimEndpoint::text() const {
    if (kind == Kind::Unix) return "unix:" + path;
    return "tcp:" + host + ":" + std::to_string(port);
}

std::string defaultSocketPath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && *runtimeDir != '\0') {
        return std::string(runtimeDir) + "/kivo_simserver.sock";
    }
    // The user id keeps the sockets of different users apart in the shared directory.
    return "/tmp/kivo_simserver-" + std::to_string(::getuid()) + ".sock";
}

namespace {

std::optional<SimEndpoint> parseTcp(std::string_view text, std::string* error) {
    // Splitting at the last colon lets the host contain colons: "::1:5500" gives host "::1" and
    // port 5500.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        if (error) *error = "expected host:port";
        return std::nullopt;
    }
    std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The port is parsed into a wider type, so 70000 is refused here instead of wrapping to 4464
    // in the cast below.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
        if (error) *error = "port must be a number from 1 to 65535";
        return std::nullopt;
    }
    SimEndpoint e;
    e.kind = SimEndpoint::Kind::Tcp;
    e.host = std::string(text.substr(0, colon));
    e.port = static_cast<std::uint16_t>(port);
    return e;
}

}  // namespace

std::optional<SimEndpoint> parseSimEndpoint(std::string_view text, std::string* error) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    SimEndpoint e;
    if (text.empty()) {
        e.path = defaultSocketPath();
        return e;
    }
    if (text.starts_with("tcp:")) return parseTcp(text.substr(4), error);
    // Without a prefix, a slash decides for a path, so "/tmp/a:1" is a socket while
    // "localhost:5500" is TCP. A bare word with neither sign is a relative socket path.
    if (text.starts_with("unix:"))
        text.remove_prefix(5);
    else if (text.find('/') == std::string_view::npos && text.find(':') != std::string_view::npos)
        return parseTcp(text, error);
    // Reached by "unix:" with nothing after it, which is an error and does not select the default
    // path.
    if (text.empty()) {
        if (error) *error = "empty socket path";
        return std::nullopt;
    }
    e.path = std::string(text);
    return e;
}

}  // namespace kivo::sim
