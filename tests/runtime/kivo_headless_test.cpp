// The real kivo binary, headless, with real settings files and scripts in a temporary folder and
// the real kivo_compiler beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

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

TEST(KivoHeadless, SettingsErrorsStopTheStartAndLeaveTheProgramRunning) {
    TempDir dir;
    dir.write("empty.ssi", "");
    struct Case {
        const char* name;
        std::string settings;  // empty: no file at all
        std::vector<std::string> expected;
    };
    const Case cases[] = {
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
        ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());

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
    dir.write("kivo.ini", ini.str() + "ZELP_PORT=" + std::to_string(testPort(5)) + "\n");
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

}  // namespace
}  // namespace kivo::test
