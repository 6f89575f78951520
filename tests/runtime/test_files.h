// Temporary folders, settings files and scripts for the runtime's tests. Every configuration keeps
// its traffic on loopback: announcements off and to 127.0.0.1, bus off with its host 127.0.0.1,
// client links off and pointed at 127.0.0.1, simulator link off.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::test {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo_runtime_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port the system reports free for both TCP and UDP (the runtime's ZELP port is both): bound
// to port 0, read back, and released for the program the test starts.
inline int freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof(a);
        int port = 0;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
            int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) port = 0;
            ::close(udp);
        }
        ::close(tcp);
        if (port != 0) return port;
    }
    return 0;
}

// The settings every test starts from; `extra` lines come last (and so win). Every port is one
// the system reports free; pass `zelpPort` to know the runtime's ZELP and datagram port.
inline std::string loopbackSettings(const std::string& script, const std::string& extra = {},
                                    int zelpPort = 0) {
    if (zelpPort == 0) zelpPort = freePort();
    return "CONFIG_FILE=" + script + "\n" + "ZELP_PORT=" + std::to_string(zelpPort) + "\n" +
           "MINIMIZED=NO\n"
           "ZELCARD_DISABLE=YES\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=YES\n"
           "FSUIPCREFRESH=50\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           std::to_string(freePort()) + "\n" +
           "ZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           std::to_string(freePort()) + "\n" +
           "CANBUS_DISABLE=YES\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           std::to_string(freePort()) + "\n" + "CANBUS_RPORT=" + std::to_string(freePort()) + "\n" +
           "CANBUS_NET=10\n"
           "VDEVICES_HOST=127.0.0.1\n"
           "SOUND_DISABLE=YES\n" +
           extra;
}

// A script whose timers keep the 10 ms tick busy and whose commands chain several variables.
inline const char* kTimerScript =
    "// runtime test script\n"
    "Var 0001, name START, value 1\n"
    "{\n"
    "  V0002 = TIMER 1000000 ,1 ,1\n"
    "  V0003 = V0001 + 1\n"
    "}\n"
    "Var 0002, name RAMP\n"
    "{\n"
    "  V0004 = V0002 * 2\n"
    "}\n"
    "Var 0003, name COPY\n"
    "Var 0004, name DOUBLE\n";

// A script with an unknown word on line 3.
inline const char* kFaultyScript =
    "// faulty script\n"
    "Var 0001, name START, value 1\n"
    "NOSUCHWORD 12\n";

}  // namespace kivo::test
