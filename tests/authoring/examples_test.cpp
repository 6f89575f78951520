// Every example script shipped in data/examples compiles, survives the round trip through its
// node texts byte for byte, and loads into the runtime's script model, where it does what its
// comments promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "authoring/document_file.h"
#include "authoring_test_support.h"
#include "core/record_codec.h"
#include "core/script.h"
#include "core/script_loader.h"

namespace kivo::authoring {
namespace {

std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(KIVO_SOURCE_DIR) + "/data/examples")) {
        if (e.path().extension() == ".txt") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> compiledBytes(const Document& doc) {
    return encodeCompiledFile(documentRecords(doc), FileVariant::Plain);
}

CompileResult compileExample(const std::string& path, Document& doc) {
    doc.clear();
    return compileFile(path, doc, test::englishTexts(), test::quietOptions());
}

TEST(Examples, EveryExampleCompilesAndItsNodeTextsCompileToTheSameFile) {
    const auto files = exampleFiles();
    ASSERT_GE(files.size(), 5u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Document first;
        CompileResult r1 = compileExample(path, first);
        ASSERT_FALSE(r1.failed) << test::firstErrorLine(r1);
        Document second;
        CompileResult r2 = test::compile(first.sourceText(), second);
        ASSERT_FALSE(r2.failed) << test::firstErrorLine(r2) << "\n" << first.sourceText();
        EXPECT_EQ(compiledBytes(first), compiledBytes(second)) << first.sourceText();
        // The save writes straight from the document: the same bytes as through the records.
        const FileBuffer saved = encodeDocument(first);
        EXPECT_TRUE(std::ranges::equal(saved.bytes(), compiledBytes(first)));

        Script script;
        LoadResult load =
            loadScriptBytes(script, compiledBytes(first), "example.ssi", nullptr, nullptr);
        ASSERT_TRUE(load.ok()) << load.error;
        EXPECT_EQ(load.variables, r1.variables);
        EXPECT_EQ(load.droppedCommands, 0u);
    }
}

// Loads a compiled document into a fresh Script, ready to run.
class LoadedScript {
public:
    explicit LoadedScript(const Document& doc) {
        LoadResult r =
            loadScriptBytes(script_, compiledBytes(doc), "example.ssi", nullptr, nullptr);
        EXPECT_TRUE(r.ok()) << r.error;
        applyInitialValues(script_);
    }
    void set(int n, int32_t value) { script_.setVariable(*script_.variable(n), value); }
    int32_t get(int n) const { return script_.variable(n)->value; }

private:
    Script script_;
};

// Runs a scenario on the compiled example and on its round-tripped source, which must behave
// the same.
template <class Scenario>
void runBothWays(const std::string& name, Scenario scenario) {
    Document doc;
    CompileResult r = compileExample(std::string(KIVO_SOURCE_DIR) + "/data/examples/" + name, doc);
    ASSERT_FALSE(r.failed) << test::firstErrorLine(r);
    Document again;
    ASSERT_FALSE(test::compile(doc.sourceText(), again).failed);
    for (const Document* d : {&doc, &again}) {
        LoadedScript s(*d);
        scenario(s);
    }
}

TEST(Examples, SwitchLightsItsLampAndTheSimulatorLights) {
    runBothWays("switch_light.txt", [](LoadedScript& s) {
        s.set(1, 1);
        EXPECT_EQ(s.get(2), 1);
        EXPECT_EQ(s.get(3), 4);
        s.set(1, 0);
        EXPECT_EQ(s.get(2), 0);
        EXPECT_EQ(s.get(3), 0);
    });
}

TEST(Examples, EncoderMovesTheAltitudeBugWithinItsLimits) {
    runBothWays("encoder_altitude.txt", [](LoadedScript& s) {
        EXPECT_EQ(s.get(22), 10000);  // initial value of an FSUIPC_OUT variable
        s.set(20, 3);
        EXPECT_EQ(s.get(21), 3);
        EXPECT_EQ(s.get(22), 10300);
        s.set(20, 1000);
        EXPECT_EQ(s.get(22), 50000);
        s.set(20, -2000);
        EXPECT_EQ(s.get(22), 0);
    });
}

TEST(Examples, DisplayShowsTheAltitude) {
    runBothWays("display_altitude.txt", [](LoadedScript& s) {
        s.set(30, 12345);
        EXPECT_EQ(s.get(31), 12345);
        s.set(30, 123456);
        EXPECT_EQ(s.get(31), 1234);
    });
}

TEST(Examples, LampTestSubroutineTakesItsParameter) {
    runBothWays("subroutine_call.txt", [](LoadedScript& s) {
        s.set(40, 1);
        EXPECT_EQ(s.get(42), 1);
        EXPECT_EQ(s.get(43), 1);
        // "CALL &LAMP_TEST, 0" must pass its 0: without it the subroutine would run with its
        // own value (1) and leave the lamps lit.
        s.set(40, 0);
        EXPECT_EQ(s.get(41), 0);
        EXPECT_EQ(s.get(42), 0);
        EXPECT_EQ(s.get(43), 0);
    });
}

TEST(Examples, GearWarningFollowsThrottleAndGear) {
    runBothWays("gear_warning.txt", [](LoadedScript& s) {
        s.set(51, 500);  // throttle back, gear (0) up
        EXPECT_EQ(s.get(53), 1);
        s.set(50, 16383);  // gear down
        EXPECT_EQ(s.get(53), 0);
        s.set(50, 0);
        EXPECT_EQ(s.get(53), 1);
        s.set(51, 9000);  // throttle forward
        EXPECT_EQ(s.get(53), 0);
    });
}

}  // namespace
}  // namespace kivo::authoring
