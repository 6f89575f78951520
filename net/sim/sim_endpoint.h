// Where kivo_simserver listens: a Unix-domain socket (the default) or a TCP address.
// Text forms (the settings key SIMSERVER and the server's command line):
//   empty                  the default Unix socket path
//   unix:/path, /path, ./p a Unix socket path
//   tcp:host:port, host:port  a TCP address (the port in decimal)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::sim {

struct SimEndpoint {
    enum class Kind { Unix, Tcp };
    Kind kind = Kind::Unix;
    std::string path;  // Unix
    std::string host;  // Tcp
    std::uint16_t port = 0;

    std::string text() const;  // "unix:/run/user/1000/kivo_simserver.sock", "tcp:127.0.0.1:5500"
};

// $XDG_RUNTIME_DIR/kivo_simserver.sock when XDG_RUNTIME_DIR is set and not empty, else
// /tmp/kivo_simserver-<uid>.sock.
std::string defaultSocketPath();

// nullopt with a reason in `error` when the text is not an address.
std::optional<SimEndpoint> parseSimEndpoint(std::string_view text, std::string* error = nullptr);

}  // namespace kivo::sim
