// The propagation trace of the real kivo --headless: a script compiled by the real kivo_compiler
// whose chain crosses a ZELP write, an IF, a CALL and a TIMER gives exactly the expected tree on
// standard output, and the same events as JSON lines in the --trace-file.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/script.h"
#include "core/script_loader.h"
#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

// A ZELP client writes 1 into INPUT; its IF calls START_RAMP, whose TIMER moves RAMP to 2 in
// two ticks; every step of RAMP sets OUT.
const char* kChainScript =
    "Var 0001, name INPUT\n"
    "{\n"
    "  IF V0001 = 1\n"
    "  {\n"
    "    CALL V0003\n"
    "  }\n"
    "}\n"
    "Var 0003, name START_RAMP, Link SUBRUTINE\n"
    "{\n"
    "  V0004 = TIMER 2, 1, 1\n"
    "}\n"
    "Var 0004, name RAMP\n"
    "{\n"
    "  V0005 = V0004 * 10\n"
    "}\n"
    "Var 0005, name OUT\n";

// The trace lines of kivo's output, without their time column.
std::vector<std::string> traceLines(const std::string& output) {
    static const std::regex time("^trace +[0-9]+ us  ");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("trace ")) lines.push_back(std::regex_replace(line, time, ""));
    }
    return lines;
}

class KivoTrace : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        if (!std::filesystem::exists(kKivo) || !std::filesystem::exists(kCompiler)) {
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        }
    }
    TempDir dir;
};

TEST_F(KivoTrace, AChainThroughZelpIfCallAndTimerGivesItsTree) {
    dir.write("chain.txt", kChainScript);
    const int port = freePort();
    ASSERT_NE(port, 0);
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings("chain.txt", "ZELP_PORT=" + std::to_string(port) +
                                                                "\nZELP_ALLOW=127.0.0.1\n"));
    ChildProcess kivo(
        {kKivo, "--headless", "--trace", "--trace-file", dir.file("trace.jsonl"), ini},
        dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    LineClient client;
    ASSERT_TRUE(client.connect(port));
    const std::string peer = "127.0.0.1:" + std::to_string(client.socket().localPort());
    client.send("Arn.Resp:1=1:\r\n");
    ASSERT_TRUE(kivo.waitFor("V0005 OUT 10 -> 20")) << kivo.output();

    // The node ids as the compiler numbered them.
    Script compiled;
    ASSERT_FALSE(loadScript(compiled, dir.file("chain.ssi"), nullptr, nullptr).stopsStart());
    const Tnodo* ifNode = compiled.variable(1)->node->firstChild;
    const auto id = [](const Tnodo* n) { return std::to_string(n->nodeId); };
    const std::string call = id(ifNode->firstChild);
    const std::string timer = id(compiled.variable(3)->node->firstChild);
    const std::string times = id(compiled.variable(4)->node->firstChild);

    const std::vector<std::string> expected = {
        "V0001 INPUT 0 -> 1  from ZELP client " + peer,
        "  node " + id(ifNode) + ": IF, block runs",
        "  node " + call + ": CALL",
        "    V0003 START_RAMP 0 -> 0  by node " + call + " of V0001",
        "      node " + timer + ": TIMER",
        "V0004 RAMP 0 -> 1  by TIMER (node " + timer + " of V0003)",
        "  node " + times + ": assignment",
        "    V0005 OUT 0 -> 10  by node " + times + " of V0004",
        "V0004 RAMP 1 -> 2  by TIMER (node " + timer + " of V0003)",
        "  node " + times + ": assignment",
        "    V0005 OUT 10 -> 20  by node " + times + " of V0004",
    };
    EXPECT_EQ(traceLines(kivo.output()), expected) << kivo.output();
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();

    // The file: one JSON object per event, in the same order, with the same facts.
    std::ifstream file(dir.file("trace.jsonl"));
    std::vector<QJsonObject> events;
    for (std::string line; std::getline(file, line);) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        events.push_back(doc.object());
    }
    ASSERT_EQ(events.size(), expected.size());
    EXPECT_EQ(events[0]["type"].toString(), "change");
    EXPECT_EQ(events[0]["name"].toString(), "INPUT");
    EXPECT_EQ(events[0]["source"].toObject()["kind"].toString(), "zelp_client");
    EXPECT_EQ(events[0]["source"].toObject()["peer"].toString().toStdString(), peer);
    EXPECT_EQ(events[3]["depth"].toInt(), 1);
    EXPECT_EQ(events[3]["source"].toObject()["node"].toInt(), std::stoi(call));
    EXPECT_EQ(events[5]["source"].toObject()["kind"].toString(), "timer");
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["seq"].toInteger(), events[i - 1]["seq"].toInteger() + 1);
        EXPECT_GE(events[i]["t_us"].toInteger(), events[i - 1]["t_us"].toInteger());
    }
}

TEST_F(KivoTrace, ASelectionShowsOnlyItsVariables) {
    dir.write("timer.txt", kTimerScript);
    const std::string ini =
        dir.write("kivo.ini",
                  loopbackSettings("timer.txt", "ZELP_PORT=" + std::to_string(freePort()) + "\n"));
    // A name that is no variable of the script selects nothing, and the start says so.
    ChildProcess kivo({kKivo, "--headless", "--trace=double,NOPE", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("V0004 DOUBLE 4 -> 6")) << kivo.output();
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
    EXPECT_NE(kivo.output().find("Trace: NOPE is no variable name of the script"),
              std::string::npos)
        << kivo.output();
    EXPECT_EQ(kivo.output().find("Trace: DOUBLE is no"), std::string::npos) << kivo.output();
    for (const std::string& line : traceLines(kivo.output())) {
        EXPECT_TRUE(line.find("V0004 DOUBLE") != std::string::npos) << line;
    }
}

}  // namespace
}  // namespace kivo::test
