// kivo_compiler with a ".LST" list: the real program from KIVO_BIN_DIR compiles the listed files
// as one grouped script, or fails with a log naming the missing file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/document_file.h"
#include "authoring_test_support.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child gets the same environment as the test.
extern char** environ;

namespace kivo::authoring {
namespace {

namespace fs = std::filesystem;

// Gives the exit code of the program, or -1 when it could not be started or was ended by a signal,
// so a crash can't pass for an ordinary failure with code 1.
int run(const std::vector<std::string>& args) {
    const std::string program = std::string(KIVO_BIN_DIR) + "/kivo_compiler";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The pointers before it
    // refer to program and args, which both live until the child has been started.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KivoCompilerList, ListInAnyCaseCompilesItsFilesAsOneScript) {
    for (const char* name : {"panel.lst", "PANEL.LsT"}) {
        SCOPED_TRACE(name);
        test::ScratchFolder dir;
        fs::create_directories(dir.path() / "lists" / "parts");
        fs::create_directories(dir.path() / "out");
        // V0002 is used before its own header, so the reference has to be resolved over the whole
        // script. a.txt keeps 1 and 2, and the Var 0001 of b.txt becomes 3.
        test::writeText(dir.file("lists/parts/a.txt"),
                        "Var 0001, name SWITCH, Link ZELCARD_SW, Input 1\n{\n  V0002 = V0001\n}\n"
                        "Var 0002, name LAMP\n");
        test::writeText(dir.file("lists/b.txt"), "Var 0001, name OTHER\n");
        const std::string list = dir.file(std::string("lists/") + name);
        test::writeText(list, "parts/a.txt\nb.txt\n");
        const std::string out = dir.file("out/panel.ssi"), log = dir.file("out/kivo.log");
        EXPECT_EQ(run({list, out, log}), 0) << test::readText(log);
        EXPECT_FALSE(fs::exists(log));
        // Only the output is left next to it: the grouped source's folder is removed.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 1);
        Document doc;
        ASSERT_TRUE(openDocument(doc, out).ok());
        std::vector<std::string> texts;
        for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling)
            texts.push_back(doc.node(i).text.substr(0, 20));
        // The texts were cut to 20 characters, which is why SWITCH lacks its last letter. The two
        // others are shorter and appear whole.
        EXPECT_EQ(texts, (std::vector<std::string>{"Var 0001, name SWITC", "Var 0002, name LAMP",
                                                   "Var 0003, name OTHER"}));
    }
}

TEST(KivoCompilerList, ListNamingAMissingFileFailsWithAClearLog) {
    test::ScratchFolder dir;
    test::writeText(dir.file("a.txt"), "Var 0001\n");
    const std::string list = dir.file("panel.lst"), log = dir.file("kivo.log");
    test::writeText(list, "a.txt\nmissing.txt\n");
    EXPECT_EQ(run({list, dir.file("o.ssi"), log}), 1);
    const std::string text = test::readText(log);
    EXPECT_NE(text.find("missing.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("File not found"), std::string::npos);
    // The marker and its line end are 9 characters, so this proves that it is the last line.
    EXPECT_EQ(text.substr(text.size() - 9), "%FAILED%\n");
    EXPECT_FALSE(fs::exists(dir.file("o.ssi")));  // a failed compilation writes no output
}

}  // namespace
}  // namespace kivo::authoring
