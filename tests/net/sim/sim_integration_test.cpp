// The whole chain with real programs: kivo_simserver acting as the simulator, kivo --headless
// running a text script (compiled by kivo_compiler) with FSUIPC_IN, FSUIPC_OUT and FSUIPC_INOUT
// variables, and kivo_simserver --set/--get as the simulator's side.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/net/sim/sim_server_process.h"

using namespace kivo::sim::test;
using namespace std::chrono_literals;

namespace {

const char* kScript =
    "// simulator link test script\n"
    "Var 0001, name IN1, Link FSUIPC_IN, Offset $0100, Length 1, Type 1\n"
    "{\n"
    "  V0021 = V0001\n"
    "}\n"
    "Var 0002, name IN2, Link FSUIPC_IN, Offset $0102, Length 2\n"
    "{\n"
    "  V0004 = V0002 * 2\n"
    "}\n"
    "Var 0003, name IN8, Link FSUIPC_IN, Offset $0108, Length 8, Numbers 2\n"
    "{\n"
    "  V0022 = V0003\n"
    "}\n"
    "Var 0004, name INOUT, Link FSUIPC_INOUT, Offset $0200, Length 4\n"
    "{\n"
    "  V0023 = V0004 + 1\n"
    "}\n"
    "Var 0011, name OUT8, Link FSUIPC_OUT, Offset $0308, Length 8, Numbers 2, Value 1234\n"
    "Var 0021, name OUTA, Link FSUIPC_OUT, Offset $0400, Length 4\n"
    "Var 0022, name OUTB, Link FSUIPC_OUT, Offset $0404, Length 4\n"
    "Var 0023, name OUTC, Link FSUIPC_OUT, Offset $0408, Length 2, Type 1\n";

// A port that was free a moment ago on 127.0.0.1.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string settings(const std::string& socketPath) {
    auto port = [] { return std::to_string(freePort()); };
    return "CONFIG_FILE=panel.txt\n"
           "ZELP_PORT=" +
           port() +
           "\n"
           "ZELP_ALLOW=127.0.0.1\n"
           "MINIMIZED=NO\n"
           "ZELCARD_DISABLE=YES\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=NO\n"
           "FSUIPCREFRESH=50\n"
           "SIMSERVER=" +
           socketPath +
           "\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           port() +
           "\n"
           "ZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           port() +
           "\n"
           "CANBUS_DISABLE=YES\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           port() +
           "\n"
           "CANBUS_RPORT=" +
           port() +
           "\n"
           "CANBUS_NET=10\n"
           "VDEVICES_HOST=127.0.0.1\n"
           "SOUND_DISABLE=YES\n";
}

// kivo --headless in the test's folder, its standard output in a file.
class KivoProcess {
public:
    KivoProcess(const std::string& folder, const std::string& ini)
        : outFile_(folder + "/kivo.out") {
        std::vector<std::string> args = {binDir() + "/kivo", "--headless", ini};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~KivoProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const {
        std::ifstream in(outFile_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Waits until `text` appears `times` times in the output.
    bool waitFor(const std::string& text, int times = 1) const {
        for (int i = 0; i < 300; ++i) {
            std::string out = output();
            int n = 0;
            for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++n;
            if (n >= times) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool started() const { return pid_ > 0; }

private:
    std::string outFile_;
    pid_t pid_ = 0;
};

class SimIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"kivo", "kivo_compiler", "kivo_simserver"}) {
            if (!std::filesystem::exists(binDir() + "/" + program)) {
                GTEST_SKIP() << program << " is not built";
            }
        }
    }
    // Polls --get until it prints `expected` (the runtime works on its own timers).
    bool offsetBecomes(SimServerProcess& server, const std::string& offsetArg,
                       const std::string& expected) {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            out.clear();
            if (server.command({"--get", offsetArg}, &out) == 0 && out == expected + "\n")
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << offsetArg << " is \"" << out << "\", expected " << expected;
        return false;
    }
    void simSet(SimServerProcess& server, const std::string& offsetArg) {
        ASSERT_EQ(server.command({"--set", offsetArg}), 0) << offsetArg;
    }
};

TEST_F(SimIntegrationTest, ScriptFollowsAndDrivesOffsetsAndSurvivesAServerRestart) {
    TempFolder folder;
    const std::string socketPath = folder.path() + "/sim.sock";
    {
        std::ofstream(folder.path() + "/panel.txt") << kScript;
        std::ofstream(folder.path() + "/kivo.ini") << settings(socketPath);
    }
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    KivoProcess kivo(folder.path(), folder.path() + "/kivo.ini");
    ASSERT_TRUE(kivo.started());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok")) << kivo.output();

    // The initial value of an 8-byte FSUIPC_OUT with 2 decimals: 1234 is written as 12.34.
    offsetBecomes(server, "0x0308:8", "12.34");
    // Reads with their conversions reach the script, whose commands write other offsets.
    simSet(server, "0x0100:1=0xFF");
    offsetBecomes(server, "0x0400:4", "-1");
    simSet(server, "0x0108:8=0.375");
    offsetBecomes(server, "0x0404:4", "38");
    // A script change of an FSUIPC_INOUT variable is written to its offset...
    simSet(server, "0x0102:2=21");
    offsetBecomes(server, "0x0200:4", "42");
    offsetBecomes(server, "0x0408:2", "43");
    // ...and a simulator change of it runs its commands.
    simSet(server, "0x0200:4=-5");
    offsetBecomes(server, "0x0408:2", "65532");

    // The server goes away: the failure text shows; it comes back: the link recovers.
    server.stop();
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Cannot link to FSUIPC or WideClient"))
        << kivo.output();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok", 2)) << kivo.output();
    simSet(server, "0x0100:1=5");
    offsetBecomes(server, "0x0400:4", "5");
}

}  // namespace
