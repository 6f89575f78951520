// Starts the real kivo_compiler from KIVO_BIN_DIR with argument lists (no shell) and checks the
// files it leaves behind.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/document_file.h"
#include "authoring_test_support.h"
#include "tests/runtime/child_process.h"

extern char** environ;

namespace kivo::authoring {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// The program is a parameter because one test starts a copy from another folder. Its path also
// serves as the first argument, and the result is -1 when there is no normal exit.
int run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

// Reads a file as separate lines. Each line is copied into a string of its own because the views
// from splitLines point into text, which ends with this function.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    const std::string text = readText(path);
    for (std::string_view l : splitLines(text))
        out.emplace_back(l);
    return out;
}

TEST(KivoCompiler, SuccessLeavesNoLogEvenWhenAnOldOneExisted) {
    test::ScratchFolder dir;
    const std::string src = std::string(KIVO_SOURCE_DIR) + "/data/examples/gear_warning.txt";
    const std::string out = dir.file("gear.ssi"), log = dir.file("kivo.log");
    // Leaves the log of an earlier failure in place, so the check below shows that a good run
    // removes it and doesn't merely write none.
    writeText(log, "old log\n%FAILED%\n");
    EXPECT_EQ(run(kCompiler, {src, out, log}), 0);
    EXPECT_FALSE(fs::exists(log));
    Document doc;
    ASSERT_TRUE(openDocument(doc, out).ok());
    EXPECT_EQ(doc.node(doc.firstTopLevel()).text.substr(0, 24), "Var 0050, name GEAR_POS,");
}

TEST(KivoCompiler, FailureWritesTheCompileLog) {
    test::ScratchFolder dir;
    const std::string src = dir.file("panel.txt"), out = dir.file("panel.ssi"),
                      log = dir.file("kivo.log");
    writeText(src, "// panel\nVar 0001\nVar 0002\n{\n  V0002 = 1\n}\n  V0001 = V0002 + + 1\n");
    EXPECT_EQ(run(kCompiler, {src, out, log}), 1);
    const std::vector<std::string> got = lines(log);
    // Makes the fixed indexes up to 10 valid. It also shows that a single error gets no "Errors
    // found" line, since the marker follows straight after the offending word.
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], "Config_KIVO ver 5.2");
    EXPECT_EQ(got[1], "Open file \"" + src + "\"");
    EXPECT_EQ(got[3], "Phase 1");
    EXPECT_EQ(got[4], "  .OK.");
    EXPECT_EQ(got[5], " ");
    EXPECT_EQ(got[6], "Phase 2");
    EXPECT_EQ(got[7], "ERROR! - " + std::string(test::englishTexts().text(74)));
    EXPECT_EQ(got[8], "Line: 7   V0001 = V0002 + + 1");
    EXPECT_EQ(got[9], " ==> V0001");
    EXPECT_EQ(got[10], "%FAILED%");
}

// The names in a folder, sorted.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A failed compilation never writes the output: an older good script stays byte for byte, and
// where there was none, none is made (a runtime that loads the output would run the nodes made
// before the error). Nothing else is left beside it: no temporary file, no grouping folder.
TEST(KivoCompiler, FailureLeavesTheOutputAsItWas) {
    const std::string good = "Var 0001, name A\n{\n  V0002 = 1\n}\nVar 0002, name B\n";
    const std::string broken = "Var 0001, name A\nVar 0002, name B\n  V0001 = V0002 + + 1\n";
    // One way to fail: every entry of files is written into src, and then only source is given to
    // the compiler.
    struct Case {
        const char* name;
        const char* source;  // compiled; a list names the others
        std::vector<std::pair<const char*, std::string>> files;
    };
    const Case cases[] = {
        {"error in the script", "panel.txt", {{"panel.txt", broken}}},
        {"error in a listed script",
         "panel.lst",
         {{"panel.lst", "a.txt\nb.txt\n"},
          {"a.txt", good},
          {"b.txt", "Var 0001, name C\n{\n  V0001 = V0001 + + 1\n}\n"}}},
        {"missing listed script",
         "panel.lst",
         {{"panel.lst", "a.txt\nnone.txt\n"}, {"a.txt", good}}},
    };
    for (const Case& c : cases) {
        // Each failure is run both with and without an earlier output, since keeping a file and
        // not creating one are separate promises.
        for (const bool hadOutput : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hadOutput ? ", older output" : ", no output"));
            test::ScratchFolder dir;
            fs::create_directories(dir.path() / "src");
            fs::create_directories(dir.path() / "out");
            const std::string out = dir.file("out/panel.ssi"), log = dir.file("kivo.log");
            std::string older;
            if (hadOutput) {
                writeText(dir.file("src/good.txt"), good);
                // The older output comes from the compiler itself, so this run has to succeed
                // before the failing one means anything.
                ASSERT_EQ(run(kCompiler, {dir.file("src/good.txt"), out, log}), 0);
                older = readText(out);
                // An empty older file would make the comparison after the failure say very little.
                ASSERT_FALSE(older.empty());
            }
            for (const auto& [name, text] : c.files)
                writeText(dir.file(std::string("src/") + name), text);

            EXPECT_EQ(run(kCompiler, {dir.file(std::string("src/") + c.source), out, log}), 1);
            EXPECT_NE(readText(log).find("%FAILED%"), std::string::npos);
            if (hadOutput) {
                // The listing would show a temporary file left beside the output, and the
                // comparison after it a changed byte in the output itself.
                EXPECT_EQ(folderNames(dir.path() / "out"), std::vector<std::string>{"panel.ssi"});
                EXPECT_EQ(readText(out), older);
            } else {
                // The message is built only when the check fails. The folder then holds at least
                // one name, so front() has something to return.
                EXPECT_TRUE(fs::is_empty(dir.path() / "out"))
                    << folderNames(dir.path() / "out").front();
            }
        }
    }
}

TEST(KivoCompiler, ErrorLinesGoToStandardErrorAndMissingArgumentsShowTheUsage) {
    test::ScratchFolder dir;
    const std::string src = dir.file("panel.txt"), log = dir.file("kivo.log");
    writeText(src, "// panel\nVar 0001\nVar 0002\n{\n  V0002 = 1\n}\n  V0001 = V0002 + + 1\n");
    kivo::test::ChildProcess failed({kCompiler, src, dir.file("panel.ssi"), log});
    EXPECT_EQ(failed.waitExit(), 1);
    // Each of the three lines of the report carries the path and the line number, also the ones
    // that only quote the source or the offending word.
    EXPECT_EQ(failed.output(), src + ":7: ERROR! - " + std::string(test::englishTexts().text(74)) +
                                   "\n" + src + ":7: Line: 7   V0001 = V0002 + + 1\n" + src +
                                   ":7:  ==> V0001\n");

    // The log argument is left out, which gives exit code 2 and the usage, while a failed
    // compilation gives 1.
    kivo::test::ChildProcess missing({kCompiler, src, dir.file("o.ssi")});
    EXPECT_EQ(missing.waitExit(), 2);
    EXPECT_NE(missing.output().find("Usage: kivo_compiler SOURCE OUTPUT LOG"), std::string::npos)
        << missing.output();
    EXPECT_FALSE(fs::exists(dir.file("o.ssi")));
}

TEST(KivoCompiler, MissingSourceGivesTheFourLineLogAndNoOutput) {
    test::ScratchFolder dir;
    const std::string src = dir.file("absent.txt"), out = dir.file("o.ssi"),
                      log = dir.file("kivo.log");
    EXPECT_EQ(run(kCompiler, {src, out, log}), 1);
    // A source that can't be found gets a log of its own shape, with another first line and no
    // phases, but it still ends with the same marker.
    EXPECT_EQ(lines(log), (std::vector<std::string>{"KIVO COMPILER ver 5.2", src,
                                                    "ERROR: File not found", "%FAILED%"}));
    EXPECT_FALSE(fs::exists(out));
}

TEST(KivoCompiler, WrongArgumentCountDoesNothing) {
    test::ScratchFolder dir;
    const std::string src = std::string(KIVO_SOURCE_DIR) + "/data/examples/gear_warning.txt";
    EXPECT_EQ(run(kCompiler, {src, dir.file("o.ssi")}), 2);
    // The folder was empty at the start, so this shows that neither an output nor a log was made.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(run(kCompiler, {"--help"}), 0);
}

TEST(KivoCompiler, ListNamingAMissingScriptFails) {
    test::ScratchFolder dir;
    const std::string src = dir.file("panel.lst"), log = dir.file("kivo.log");
    writeText(src, "a.txt\n");
    EXPECT_EQ(run(kCompiler, {src, dir.file("o.ssi"), log}), 1);
    const std::string text = readText(log);
    // The list says just a.txt, but the log shows the full path, resolved against the folder of
    // the list.
    EXPECT_NE(text.find(dir.file("a.txt")), std::string::npos);
    EXPECT_NE(text.find("%FAILED%"), std::string::npos);
}

TEST(KivoCompiler, UnwritableOutputIsAFailure) {
    test::ScratchFolder dir;
    const std::string src = std::string(KIVO_SOURCE_DIR) + "/data/examples/gear_warning.txt";
    const std::string log = dir.file("kivo.log");
    // The source is good and the log can be written. Only the folder for the output doesn't exist,
    // so the failure has to come from writing the result.
    EXPECT_EQ(run(kCompiler, {src, dir.file("no/such/folder/o.ssi"), log}), 1);
    const std::string text = readText(log);
    EXPECT_NE(text.find("cannot write"), std::string::npos);
    EXPECT_NE(text.find("%FAILED%"), std::string::npos);
}

TEST(KivoCompiler, SpanishFromTheSettingsFileInItsFolder) {
    test::ScratchFolder dir;
    // A copy of the program with its own settings: the program reads them from its folder.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(kCompiler, bin / "kivo_compiler");
    fs::copy_file(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_spa.lng",
                  bin / "Config_kivo_spa.lng");
    // A first line of 1 selects Spanish. The program looks for this file beside itself, so it has
    // to lie in bin and not in the folder of the script.
    writeText((bin / "Config_kivo.ini").string(), "1\n");
    const std::string src = dir.file("p.txt"), log = dir.file("kivo.log");
    // The link is given without its Input, unlike the ZELCARD_SW line in the list test that
    // compiles, and this brings up message 95.
    writeText(src, "Var 0001 Link ZELCARD_SW\n");
    EXPECT_EQ(run((bin / "kivo_compiler").string(), {src, dir.file("p.ssi"), log}), 1);
    // The expected wording is read from the copied language file, so a change to the translation
    // does not break the test.
    LanguageTexts spa;
    spa.load((bin / "Config_kivo_spa.lng").string());
    const std::vector<std::string> got = lines(log);
    // Index 7 is the first line after "Phase 2" in a failure log, so at least 8 lines are needed.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[7], "ERROR! - " + std::string(spa.text(95)));
}

}  // namespace
}  // namespace kivo::authoring
