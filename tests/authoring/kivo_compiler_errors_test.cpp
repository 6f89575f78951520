// Starts the real kivo_compiler on a script with several errors and checks that its log and its
// standard error report every one of them, each with its line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "authoring_test_support.h"
#include "tests/runtime/child_process.h"

namespace kivo::authoring {
namespace {

const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

TEST(KivoCompilerErrors, EveryErrorGoesToTheLogAndToStandardErrorWithItsLine) {
    test::ScratchFolder dir;
    const std::string src = dir.file("panel.txt"), log = dir.file("kivo.log");
    test::writeText(src,
                    "// panel\n"
                    "Var 0001 Link FOO\n"
                    "Var 0002\n"
                    "{\n"
                    "  V0002 = V0001 +\n"
                    "  IF V0002=1\n"
                    "  {\n"
                    "  }\n"
                    "}\n");
    kivo::test::ChildProcess compiler({kCompiler, src, dir.file("panel.ssi"), log});
    EXPECT_EQ(compiler.waitExit(), 1);

    const auto& texts = test::englishTexts();
    auto error = [&](int n) { return "ERROR! - " + std::string(texts.text(n)); };
    const std::vector<std::pair<std::size_t, std::string>> reports = {
        {2, error(80)},
        {2, "Line: 2 Var 0001 Link FOO"},
        {2, " ==> FOO"},
        {5, error(102)},
        {5, "Line: 5   V0002 = V0001 +"},
        {6, error(kMessageIfComparison)},
        {6, "Line: 6   IF V0002=1"},
        {6, " ==> V0002=1"},
        {0, "Errors found: 3"},
    };
    std::vector<std::string> expectedLog;
    std::string expectedErrorOutput;
    // One table feeds both expectations. The log takes the bare text, while standard error puts
    // the path and the line before it, as in "panel.txt:2: ...". The count has only the path, as
    // in "panel.txt: Errors found: 3".
    for (const auto& [line, text] : reports) {
        expectedLog.push_back(text);
        expectedErrorOutput +=
            src + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) + " " + text + "\n";
    }
    // Added after the loop because the marker is expected in the log alone, not on standard error.
    expectedLog.emplace_back("%FAILED%");

    std::vector<std::string> got;
    const std::string text = test::readText(log);
    for (std::string_view l : splitLines(text))
        got.emplace_back(l);
    // The checks below read got[6] and start a range at index 7, so a shorter log has to end the
    // test here.
    ASSERT_GT(got.size(), 7u) << text;
    EXPECT_EQ(got[6], "Phase 2");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 7, got.end()), expectedLog);
    EXPECT_EQ(compiler.output(), expectedErrorOutput);
}

}  // namespace
}  // namespace kivo::authoring
