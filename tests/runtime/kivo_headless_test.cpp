// The real kivo binary, headless, with real settings files and scripts in a temporary folder and
// the real kivo_compiler beside it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/program_info.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/local_socket.h"
#include "tests/runtime/test_files.h"

extern char** environ;

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

bool haveCompiler() {
    return std::filesystem::exists(kCompiler);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(KivoHeadless, CompilesATextScriptLoadsItAndExitsCleanly) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    dir.write("panel.txt", kTimerScript);
    const std::string ini = dir.write("kivo.ini", loopbackSettings("panel.txt"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());

    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    const std::string& out = kivo.output();
    EXPECT_NE(out.find("Launch Compiler, file :\n" + dir.file("panel.txt")), std::string::npos)
        << out;
    EXPECT_NE(out.find("File compiled !"), std::string::npos) << out;
    EXPECT_NE(out.find("Loading KIVO Script :\n" + dir.file("panel.ssi")), std::string::npos)
        << out;
    EXPECT_EQ(out.find("COMPILATION ERROR"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("panel.ssi")));

    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    EXPECT_NE(kivo.output().find("KIVO stopped"), std::string::npos);
}

TEST(KivoHeadless, CompileErrorLogsTheCompilerMessagesAndKeepsRunning) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    dir.write("broken.txt", kFaultyScript);
    const std::string ini = dir.write("kivo.ini", loopbackSettings("broken.txt"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());

    ASSERT_TRUE(kivo.waitFor("No script is running: the compilation of " + dir.file("broken.txt")))
        << kivo.output();
    const std::string& out = kivo.output();
    // A failed compile is never reported as a started script.
    EXPECT_EQ(out.find("Script started"), std::string::npos) << out;
    const std::size_t error = out.find("* COMPILATION ERROR*");
    ASSERT_NE(error, std::string::npos) << out;
    // The compiler's log from its fourth line on comes before, ending with its failure mark.
    const std::size_t failed = out.find("%FAILED%");
    EXPECT_NE(failed, std::string::npos) << out;
    EXPECT_LT(failed, error);
    EXPECT_NE(out.find("NOSUCHWORD"), std::string::npos) << out;
    EXPECT_EQ(out.find("File compiled !"), std::string::npos) << out;
    EXPECT_EQ(out.find("Loading KIVO Script :"), std::string::npos) << out;

    EXPECT_FALSE(kivo.waitFor("KIVO stopped", 1500ms));
    EXPECT_TRUE(kivo.running());
    EXPECT_EQ(kivo.stop(SIGTERM), 0) << kivo.output();
}

// A failed compile never runs the compiled script of an earlier good compile beside the source
// (nor a part of the new one: the compiler leaves the older file as it was). The last line
// names the file and the line of the first error.
TEST(KivoHeadless, AFailedCompileNeverRunsTheOlderCompiledScript) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    const std::string source = dir.file("panel.txt"), compiled = dir.file("panel.ssi");
    dir.write("panel.txt", kTimerScript);
    ChildProcess good({kCompiler, source, compiled, dir.file("good.log")});
    ASSERT_EQ(good.waitExit(60s), 0) << good.output();
    const std::string older = fileText(compiled);
    ASSERT_FALSE(older.empty());
    dir.write("panel.txt", kFaultyScript);

    const std::string ini = dir.write("kivo.ini", loopbackSettings("panel.txt"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("No script is running: the compilation of " + source +
                             " failed at line 3: ERROR! - "))
        << kivo.output();
    const std::string& out = kivo.output();
    EXPECT_LT(out.find("%FAILED%"), out.find("* COMPILATION ERROR*")) << out;
    EXPECT_EQ(out.find("Loading KIVO Script :"), std::string::npos) << out;
    EXPECT_FALSE(kivo.waitFor("Script started", 1000ms)) << kivo.output();
    EXPECT_EQ(fileText(compiled), older);
    EXPECT_EQ(kivo.stop(SIGTERM), 0) << kivo.output();
}

// A compiler that fails but cannot write its log (the user's state folder cannot be made) still
// counts as failed: its exit status says so, and the script beside the source is not loaded.
TEST(KivoHeadless, ACompilerThatFailsWithoutALogStillStopsTheScript) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    // An installed layout, so that the compiler's log goes to the user's state folder.
    const std::filesystem::path bin = dir.path() / "usr/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir.path() / "usr/share/kivo");
    std::filesystem::copy_file(kKivo, bin / "kivo");
    std::filesystem::copy_file(kCompiler, bin / "kivo_compiler");
    const std::string blocked = dir.write("not-a-folder", "");
    const std::vector<std::pair<std::string, std::string>> env{
        {"XDG_STATE_HOME", blocked}, {"XDG_CONFIG_HOME", dir.file("config")}};

    const std::string source = dir.file("panel.txt"), compiled = dir.file("panel.ssi");
    dir.write("panel.txt", kTimerScript);
    ChildProcess good({kCompiler, source, compiled, dir.file("good.log")});
    ASSERT_EQ(good.waitExit(60s), 0) << good.output();
    const std::string older = fileText(compiled);
    dir.write("panel.txt", kFaultyScript);

    const std::string ini = dir.write("kivo.ini", loopbackSettings("panel.txt"));
    ChildProcess kivo({(bin / "kivo").string(), "--headless", ini}, dir.path().string(), env);
    ASSERT_TRUE(kivo.waitFor("No script is running: the compilation of " + source +
                             " failed at line 3: ERROR! - "))
        << kivo.output();
    EXPECT_NE(kivo.output().find("The compiler ended with status 1 and left no log"),
              std::string::npos)
        << kivo.output();
    EXPECT_EQ(kivo.output().find("File compiled !"), std::string::npos) << kivo.output();
    EXPECT_EQ(kivo.output().find("Script started"), std::string::npos) << kivo.output();
    EXPECT_EQ(fileText(compiled), older);
    EXPECT_EQ(kivo.stop(SIGTERM), 0) << kivo.output();
}

// A settings file named on the command line that does not exist ends the program at once with
// status 1 and a message naming it; no other kivo.ini is taken in its place, even when the
// current folder holds one that would run.
TEST(KivoHeadless, ANamedSettingsFileThatDoesNotExistEndsAtOnce) {
    TempDir dir;
    dir.write("empty.ssi", "");
    dir.write("kivo.ini", loopbackSettings("empty.ssi"));
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    const Case cases[] = {
        {{"--headless", "missing.ini"}, "missing.ini"},
        {{"--headless", "my", "settings.ini"}, "my settings.ini"},
        {{"--headless", dir.file("nothing/kivo.ini")}, dir.file("nothing/kivo.ini")},
        {{"--play-sound", "1", "missing.ini"}, "missing.ini"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kKivo};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.named);
        ChildProcess kivo(argv, dir.path().string());
        EXPECT_EQ(kivo.waitExit(10s), 1) << kivo.output();
        EXPECT_NE(kivo.output().find("kivo: settings file " + c.named + " does not exist"),
                  std::string::npos)
            << kivo.output();
        EXPECT_EQ(kivo.output().find("Starting KIVO"), std::string::npos) << kivo.output();
        EXPECT_EQ(kivo.output().find("Settings:"), std::string::npos) << kivo.output();
    }
}

TEST(KivoHeadless, SettingsErrorsStopTheStartAndLeaveTheProgramRunning) {
    TempDir dir;
    dir.write("empty.ssi", "");
    struct Case {
        const char* name;
        std::string settings;  // empty: no file at all
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // No file named, and none in any of the places a default is looked for.
        {"missing", "", {"Cannot open the settings file", "kivo.ini"}},
        {"no ZELP_PORT",
         "CONFIG_FILE=empty.ssi\nZELPCLIENT0_PORT=1\nZELPCLIENT1_PORT=2\nCANBUS_RPORT=3\n"
         "CANBUS_DISABLE=YES\nMONITOR_DISABLE=YES\nMONITOR_HOST=127.0.0.1\n",
         {"ZELP_PORT", "missing"}},
        {"port not a number",
         loopbackSettings("empty.ssi", "ZELPCLIENT1_PORT=80A\n"),
         {"line 22", "ZELPCLIENT1_PORT", "\"80A\""}},
        {"bad device line",
         loopbackSettings("empty.ssi", "ZELCARD_DISABLE=NO\nMASTER=1,4,one,0\n"),
         {"line 23", "MASTER", "field 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = dir.file("settings.ini");
        std::filesystem::remove(ini);
        if (!c.settings.empty()) dir.write("settings.ini", c.settings);
        std::vector<std::string> argv{kKivo, "--headless"};
        if (!c.settings.empty()) argv.push_back(ini);
        ChildProcess kivo(argv, dir.path().string(), {{"XDG_CONFIG_HOME", dir.file("config")}});

        ASSERT_TRUE(kivo.waitFor("KIVO not started")) << kivo.output();
        for (const std::string& e : c.expected) {
            EXPECT_NE(kivo.output().find(e), std::string::npos) << kivo.output();
        }
        EXPECT_FALSE(kivo.waitFor("Script started", 800ms)) << kivo.output();
        EXPECT_TRUE(kivo.running());
        EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    }
}

TEST(KivoHeadless, TheShippedDemoRuns) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    const std::filesystem::path demo = std::filesystem::path(KIVO_SOURCE_DIR) / "data/demo";
    std::filesystem::copy_file(demo / "demo.txt", dir.path() / "demo.txt");
    std::ifstream in(demo / "kivo.ini");
    std::stringstream ini;
    ini << in.rdbuf();
    // Its own port, so that it can run beside other tests; the last line of a key wins.
    dir.write("kivo.ini", ini.str() + "ZELP_PORT=" + std::to_string(freePort()) + "\n");
    ChildProcess kivo({kKivo, "--headless", "kivo.ini"}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    EXPECT_NE(kivo.output().find("File compiled !"), std::string::npos) << kivo.output();
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

TEST(KivoHeadless, CommandLineMistakesEndAtOnceWithTheUsage) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"--verbose"}, 2, {"kivo: unknown option \"--verbose\"", "Usage: kivo [--headless]"}},
        {{"--headless", "-x", "kivo.ini"}, 2, {"unknown option \"-x\""}},
        {{"--trace=5-"}, 2, {"\"5-\" is no variable number"}},
        {{"--trace-file"}, 2, {"--trace-file needs a file name"}},
        {{"--trace-file", "/no/such/folder/t.jsonl"}, 1, {"cannot write the trace file"}},
        {{"--help"}, 0, {"--trace[=LIST]", "--version"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kKivo};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv[1]);
        ChildProcess kivo(argv);
        EXPECT_EQ(kivo.waitExit(10s), c.status) << kivo.output();
        for (const std::string& e : c.expected) {
            EXPECT_NE(kivo.output().find(e), std::string::npos) << kivo.output();
        }
    }
}

TEST(KivoHeadless, EveryProgramTellsItsVersion) {
    for (const char* program :
         {"kivo", "kivo_compiler", "kivo_simserver", "kivo_bussim", "busdesk"}) {
        const std::string path = std::string(KIVO_BIN_DIR) + "/" + program;
        if (!std::filesystem::exists(path)) continue;
        ChildProcess p({path, "--version"});
        EXPECT_EQ(p.waitExit(10s), 0) << program;
        EXPECT_TRUE(p.output().starts_with(std::string(program) + " ")) << p.output();
        EXPECT_EQ(std::count(p.output().begin(), p.output().end(), '\n'), 1) << p.output();
    }
}

// Every program answers its command line alike: an unknown option or a bad value gives a
// message, the usage and status 2; --version gives the package's and the system's version on
// one line; a window program where no window can open says so in one line and ends with 1.
TEST(KivoHeadless, EveryProgramAnswersItsCommandLineAlike) {
    struct Program {
        const char* name;
        std::vector<std::string> badValue;  // a known option with a value it refuses
        bool window;
    };
    const Program programs[] = {
        {"kivo", {"--trace=5-"}, false},
        {"kivo_compiler", {"a.txt", "b.ssi"}, false},
        {"kivo_simserver", {"--simulator", "70000"}, false},
        {"kivo_simbridge", {"--rate"}, false},
        {"kivo_bussim", {"--net", "300"}, false},
        {"kivomonitor", {"--port", "0"}, true},
        {"config_kivo", {"--export-txt", "a.ssi"}, true},
        {"zelpconsole", {"localhost"}, true},
        {"servodesk", {"--simulate", "9"}, true},
        {"busdesk", {"10.0.0.99", "8200"}, true},
    };
    const std::vector<std::pair<std::string, std::string>> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    for (const Program& p : programs) {
        const std::string path = std::string(KIVO_BIN_DIR) + "/" + p.name;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(p.name);
        {
            ChildProcess version({path, "--version"});
            EXPECT_EQ(version.waitExit(10s), 0);
            EXPECT_EQ(version.output(), std::string(p.name) + " " KIVO_TEST_VERSION " (KIVO " +
                                            program::kSystemVersion + ")\n");
        }
        for (const std::vector<std::string>& wrong :
             {std::vector<std::string>{"--bogus"}, p.badValue}) {
            std::vector<std::string> argv{path};
            argv.insert(argv.end(), wrong.begin(), wrong.end());
            ChildProcess run(argv, {}, noDisplay);
            EXPECT_EQ(run.waitExit(10s), 2) << wrong[0] << ": " << run.output();
            EXPECT_NE(run.output().find(std::string(p.name) + ": "), std::string::npos)
                << run.output();
            EXPECT_NE(run.output().find("Usage: "), std::string::npos) << run.output();
        }
        if (p.window) {
            ChildProcess run({path}, {}, noDisplay);
            EXPECT_EQ(run.waitExit(10s), 1) << run.output();
            EXPECT_NE(run.output().find("no display"), std::string::npos) << run.output();
            EXPECT_EQ(std::count(run.output().begin(), run.output().end(), '\n'), 1)
                << run.output();
        }
    }
}

TEST(KivoHeadless, RepeatedReloadsWhileTimersRun) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    TempDir dir;
    dir.write("panel.txt", kTimerScript);
    const std::string ini = dir.write("kivo.ini", loopbackSettings("panel.txt"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    // SIGHUP asks for a reload; the one-second timer performs it: stop the tick and every part,
    // free the table, read the settings again, compile and load again.
    for (int i = 2; i <= 4; ++i) {
        ::kill(kivo.pid(), SIGHUP);
        ASSERT_TRUE(kivo.waitFor("*RELOADING KIVO*", 10s, kivo.output().rfind("Script started")))
            << kivo.output();
        const std::size_t reloadAt = kivo.output().rfind("*RELOADING KIVO*");
        ASSERT_TRUE(kivo.waitFor("Script started", 20s, reloadAt)) << kivo.output();
        EXPECT_EQ(count(kivo.output(), "File compiled !"), static_cast<std::size_t>(i));
    }
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

TEST(KivoHeadless, ASighupDuringTheStartReloadsOnceTheStartIsDone) {
    TempDir dir;
    dir.write("empty.ssi", "");
    // The start waits two seconds for virtual devices: the SIGHUP comes in that time.
    const std::string ini = dir.write(
        "kivo.ini", loopbackSettings("empty.ssi", "VDEVICES_ENABLE=YES\nVDEVICES_WAIT=2000\n"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Loading KIVO config .INI :")) << kivo.output();
    ::kill(kivo.pid(), SIGHUP);
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    const std::size_t first = kivo.output().find("Script started");
    ASSERT_TRUE(kivo.waitFor("*RELOADING KIVO*", 20s, first)) << kivo.output();
    EXPECT_GT(kivo.output().find("*RELOADING KIVO*"), first) << "the start was cut short";
    ASSERT_TRUE(kivo.waitFor("Script started", 20s, kivo.output().find("*RELOADING KIVO*")))
        << kivo.output();
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

// CONFIG_FILE names a compiled script that cannot be read: a named pipe (which nobody writes) is
// refused unopened, like a folder or a missing file. The log names the file and why, the runtime
// keeps running with no variables in use, and never says "Script started".
TEST(KivoHeadless, AScriptThatIsANamedPipeIsNotOpenedNorReportedAsStarted) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.ssi").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.ssi"));
    const struct {
        const char* script;
        const char* reason;
    } cases[] = {
        {"pipe.ssi", "not a regular file (a named pipe)"},
        {"folder.ssi", "Is a directory"},
        {"missing.ssi", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string ini = dir.write("kivo.ini", loopbackSettings(c.script));
        ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
        const std::string refusal = std::string(c.script) + " could not be read (" + c.reason + ")";
        ASSERT_TRUE(kivo.waitFor(refusal, 20s)) << kivo.output();
        const std::string& out = kivo.output();
        EXPECT_NE(out.find("File I/O error. " + std::string(c.script) + ": " + c.reason),
                  std::string::npos)
            << out;
        // One line: "No script is running: the script <folder>/<script> could not be read (...)".
        const std::size_t at = out.find(refusal);
        const std::size_t head = out.rfind("No script is running: the script ", at);
        ASSERT_NE(head, std::string::npos) << out;
        EXPECT_EQ(out.find('\n', head), out.find('\n', at)) << out;
        EXPECT_FALSE(kivo.waitFor("Script started", 800ms)) << kivo.output();
        EXPECT_TRUE(kivo.running());
        EXPECT_EQ(kivo.stop(SIGTERM), 0) << kivo.output();
    }
}

// True when the server closes the connection within `ms` (what it sends first is read away).
bool closedByServer(int fd, int ms) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

// Standard output (and error) on a pipe that nobody reads: once the pipe is full, the log lines
// of the network thread and of the exit must not block the runtime.
TEST(KivoHeadless, AnOutputNobodyReadsBlocksNeitherTheRuntimeNorItsExit) {
    TempDir dir;
    dir.write("empty.ssi", "");
    const int port = freePort();
    const std::string ini = dir.write("kivo.ini", loopbackSettings("empty.ssi", "", port));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::vector<std::string> args = {kKivo, "--headless", ini};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    struct Reaper {
        pid_t pid;
        int fd;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(fd);
        }
    } reaper{pid, out[0]};

    int up = -1;
    for (int i = 0; i < 600 && up < 0; ++i) {
        up = connectLocal(port);
        if (up < 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(up, 0) << "the ZELP server did not start";
    ::close(up);

    // Each client sends a malformed subscription: two log lines each, about 300 bytes, so the
    // 64 KiB pipe is full long before the last client.
    const std::string line = "Arn.Inicio:" + std::string(300, '7') + "x:\r\n";
    int closed = 0;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectLocal(port);
        ASSERT_GE(fd, 0) << "client " << i;
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        closed += closedByServer(fd, 20000) ? 1 : 0;
        ::close(fd);
        if (closed != i + 1) break;
    }
    EXPECT_EQ(closed, 1000) << "the server stopped handling clients";

    ::kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 400 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(WIFEXITED(status)) << "kivo did not end after SIGTERM";
    reaper.pid = 0;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kivo::test
