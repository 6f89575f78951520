// Temporary folders, settings files and scripts for the runtime's tests. Every configuration keeps
// its traffic on loopback: announcements off and to 127.0.0.1, bus off with its host 127.0.0.1,
// client links off and pointed at 127.0.0.1, simulator link off.
#pragma once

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

// A port for this test process, so that tests running in parallel do not collide.
inline int testPort(int offset) {
    return 20000 + (static_cast<int>(::getpid()) % 2000) * 10 + offset;
}

// The settings every test starts from; `extra` lines come last (and so win).
inline std::string loopbackSettings(const std::string& script, const std::string& extra = {}) {
    return "CONFIG_FILE=" + script + "\n" + "ZELP_PORT=" + std::to_string(testPort(0)) + "\n" +
           "MINIMIZED=NO\n"
           "ZELCARD_DISABLE=YES\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=YES\n"
           "FSUIPCREFRESH=50\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           std::to_string(testPort(1)) + "\n" +
           "ZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           std::to_string(testPort(2)) + "\n" +
           "CANBUS_DISABLE=YES\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           std::to_string(testPort(3)) + "\n" + "CANBUS_RPORT=" + std::to_string(testPort(4)) +
           "\n" +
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
