// kivo_simserver: holds the 65536-byte simulator offset space for the runtime's simulator link,
// for simulator bridges and for tests; with --set/--get it acts as a client of a running server.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "apps/kivo_simserver/sim_server.h"
#include "core/program_info.h"
#include "net/sim/offset_client.h"
#include "net/sim/offset_spec.h"
#include "net/sim/sim_endpoint.h"

using namespace kivo::sim;

namespace {

// main picks between the two modes only by whether a --set or --get was given. --tcp changes its
// meaning with it: an address to listen on, or the server to connect to.
constexpr const char* kUsage = R"(Usage:
  kivo_simserver [--socket PATH] [--tcp [ADDRESS:]PORT] [--simulator N] [--module-version HEX]
                 [--simulator-word HEX] [--verbose]
      Serves the 65536-byte offset space until interrupted.
  kivo_simserver [--socket PATH | --tcp [HOST:]PORT] (--set OFFSET:LENGTH=VALUE | --get OFFSET:LENGTH)...
      Sends the --set and --get requests, in order, to a running server as one batch and prints
      the value of each --get on its own line.

Options:
  --socket PATH          Unix-domain socket (default: $XDG_RUNTIME_DIR/kivo_simserver.sock, or
                         /tmp/kivo_simserver-<uid>.sock without XDG_RUNTIME_DIR)
  --tcp [ADDRESS:]PORT   also listen on TCP, on 127.0.0.1 unless an IPv4 ADDRESS is given
                         (0.0.0.0: every interface, for a cockpit on another PC); port 0 picks
                         a free port, printed at start. With --set/--get: connect over TCP
                         instead ([HOST:]PORT, host 127.0.0.1)
  --simulator N          simulator number in the lower 16 bits of offset 0x3308 (default 0)
  --module-version HEX   module version at offset 0x3304 (default 0x20000000, shown "2.000")
  --simulator-word HEX   the whole 32-bit word at 0x3308 (to act as a wrong module)
  --verbose              log connections and protocol errors to standard error
  --set OFFSET:LENGTH=VALUE   write VALUE (lengths 1, 2, 4: integer; 8: double)
  --get OFFSET:LENGTH    read and print (1, 2 bytes unsigned; 4 bytes signed; 8 bytes double)
  --help                 this text
  --version              the program's version
OFFSET is decimal or hexadecimal after 0x or $, for example 0x0BC0:4=1234 or $0BC0:8=12.34.
Exit status: 0 done, 1 the server could not be reached or refused a request (or the socket
could not be opened), 2 wrong arguments.
)";

// A signal handler gets nothing but the signal number, so it finds the server through this
// pointer.
SimServer* gServer = nullptr;
// Calls only stop(), which writes one byte to a pipe; write() is among the few calls allowed in a
// signal handler. The cleanup happens in main once run() returns.
void onSignal(int) {
    if (gServer != nullptr) gServer->stop();
}

// Base 0 lets the prefix choose: 0x10 is 16, 010 is 8, 10 is ten, also for the options whose help
// says HEX. out is written even when the result is false, so callers use it only after true.
bool parseNumber(std::string_view text, unsigned long long max, unsigned long long& out) {
    std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value
    // would look like a failure.
    errno = 0;
    out = std::strtoull(s.c_str(), &end, 0);
    // The end check refuses trailing characters such as 12x. The sign check is needed because
    // strtoull accepts a minus and wraps the value round instead of failing.
    return errno == 0 && end == s.c_str() + s.size() && out <= max && s[0] != '-';
}

// The first lines of the help: what a mistake in the arguments shows.
constexpr const char* kShortUsage =
    "Usage: kivo_simserver [--socket PATH] [--tcp [ADDRESS:]PORT] [--simulator N] ...\n"
    "       kivo_simserver [--socket PATH | --tcp [HOST:]PORT] (--set OFFSET:LENGTH=VALUE | "
    "--get OFFSET:LENGTH)...\n";

int usageError(const std::string& message) {
    return kivo::program::usageError("kivo_simserver", message, kShortUsage);
}

struct Request {
    bool isSet = false;
    OffsetSpec offsetArg;
};

int runClient(const SimEndpoint& endpoint, const std::vector<Request>& requests) {
    OffsetClientOptions options;
    options.endpoint = endpoint;
    // A command line should not hang: one try of two seconds instead of ten.
    options.processTries = 1;
    OffsetClient client(options);
    SimResult r = client.open();
    if (r != SimResult::Ok) {
        std::fprintf(stderr, "kivo_simserver: %s: %s\n", endpoint.text().c_str(),
                     std::string(resultText(r)).c_str());
        return 1;
    }
    // One buffer of 8 bytes, the longest value, for each request; those of --set stay unused. The
    // vector gets its full size before read() is handed pointers into it, because growing would
    // move the elements.
    std::vector<std::array<std::uint8_t, 8>> values(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& q = requests[i];
        // These calls collect the batch that process() carries out. The first refusal ends the
        // loop, and since r is then not Ok, process() is skipped.
        r = q.isSet ? client.write(q.offsetArg.offset, q.offsetArg.length, q.offsetArg.bytes.data())
                    : client.read(q.offsetArg.offset, q.offsetArg.length, values[i].data());
        if (r != SimResult::Ok) break;
    }
    if (r == SimResult::Ok) r = client.process();
    if (r != SimResult::Ok) {
        std::string detail =
            client.lastServerError().empty() ? "" : " (" + client.lastServerError() + ")";
        std::fprintf(stderr, "kivo_simserver: %s%s\n", std::string(resultText(r)).c_str(),
                     detail.c_str());
        return 1;
    }
    // Printed only after the whole batch succeeded, so a failure leaves standard output empty. A
    // --set prints nothing.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!requests[i].isSet) {
            std::printf("%s\n",
                        formatOffsetValue(values[i].data(), requests[i].offsetArg.length).c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions server;
    std::string socketPath;
    std::string tcpText;
    std::vector<Request> requests;
    unsigned long long simulator = 0;
    // Optional, because 0 is a word one can ask for and must differ from the option being absent.
    std::optional<unsigned long long> simulatorWord;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Steps i onto the value, so the loop does not read it as an option. When none is left it
        // prints the message itself.
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                usageError(std::string(name) + " needs a value");
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivo_simserver", KIVO_VERSION_TEXT).c_str());
            return 0;
        } else if (arg == "--verbose") {
            server.verbose = true;
        } else if (arg == "--socket") {
            auto v = value(arg);
            if (!v) return 2;
            socketPath = std::string(*v);
        } else if (arg == "--tcp") {
            auto v = value(arg);
            if (!v) return 2;
            tcpText = std::string(*v);
        } else if (arg == "--simulator") {
            auto v = value(arg);
            if (!v || !parseNumber(*v, 0xFFFF, simulator))
                return usageError("--simulator takes 0 to 65535");
        } else if (arg == "--module-version") {
            unsigned long long mv = 0;
            auto v = value(arg);
            if (!v || !parseNumber(*v, 0xFFFFFFFF, mv))
                return usageError("--module-version takes a 32-bit number");
            server.moduleVersion = static_cast<std::uint32_t>(mv);
        } else if (arg == "--simulator-word") {
            unsigned long long w = 0;
            auto v = value(arg);
            if (!v || !parseNumber(*v, 0xFFFFFFFF, w))
                return usageError("--simulator-word takes a 32-bit number");
            simulatorWord = w;
        } else if (arg == "--set" || arg == "--get") {
            auto v = value(arg);
            if (!v) return 2;
            auto offsetArg = arg == "--set" ? parseSetSpec(*v, error) : parseGetSpec(*v, error);
            if (!offsetArg) return usageError(std::string(arg) + ": " + error);
            requests.push_back({arg == "--set", *offsetArg});
        } else {
            return usageError("unknown argument \"" + std::string(arg) + "\"");
        }
    }
    // A word given whole wins over --simulator. Otherwise the mark fills the upper 16 bits and the
    // number the lower ones; parseNumber held it to 0xFFFF, so it cannot spill into the mark. With
    // --simulator 8 the lower half is 0x0008.
    server.simulatorWord = simulatorWord ? static_cast<std::uint32_t>(*simulatorWord)
                                         : (std::uint32_t{kHandshakeMark} << 16) |
                                               static_cast<std::uint32_t>(simulator);

    if (!requests.empty()) {
        SimEndpoint endpoint;
        if (!tcpText.empty()) {
            std::string text =
                tcpText.find(':') == std::string::npos ? "127.0.0.1:" + tcpText : tcpText;
            std::string error;
            auto e = parseSimEndpoint("tcp:" + text, &error);
            if (!e) return usageError("--tcp: " + error);
            endpoint = *e;
        } else {
            endpoint.path = socketPath.empty() ? defaultSocketPath() : socketPath;
        }
        return runClient(endpoint, requests);
    }

    server.socketPath = socketPath.empty() ? defaultSocketPath() : socketPath;
    if (!tcpText.empty()) {
        std::string_view portText = tcpText;
        if (auto colon = tcpText.rfind(':'); colon != std::string::npos) {
            server.tcpAddress = tcpText.substr(0, colon);
            portText = std::string_view(tcpText).substr(colon + 1);
        }
        unsigned long long port = 0;
        if (!parseNumber(portText, 65535, port))
            return usageError("--tcp takes [ADDRESS:]PORT with a port from 0 to 65535");
        // A set tcpPort, not a nonzero one, turns TCP on, since 0 asks for a free port.
        server.tcpPort = static_cast<int>(port);
    }
    SimServer simServer(server);
    std::string error;
    if (!simServer.listen(error)) {
        std::fprintf(stderr, "kivo_simserver: %s\n", error.c_str());
        return 1;
    }
    // Set after listen(), which makes the pipe that stop() writes to, and before the handlers that
    // read it are installed.
    gServer = &simServer;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("kivo_simserver: listening on unix:%s\n", server.socketPath.c_str());
    // The port comes from simServer, which asked the kernel for it; the option may still say 0.
    if (server.tcpPort)
        std::printf("kivo_simserver: listening on tcp:%s:%u\n", server.tcpAddress.c_str(),
                    simServer.tcpPort());
    std::printf("kivo_simserver: module version %s, simulator %s\n",
                moduleVersionText(server.moduleVersion).c_str(),
                simulatorName(static_cast<std::uint16_t>(server.simulatorWord & 0xFFFF)).c_str());
    // run() blocks until the end, so a program that reads the address through a pipe would
    // otherwise wait for a buffer that does not fill.
    std::fflush(stdout);
    simServer.run();
    // simServer is destroyed when main ends; a late signal then finds null and not a dead object.
    gServer = nullptr;
    return 0;
}
