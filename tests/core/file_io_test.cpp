#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/runtime/test_files.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    auto bytes = readFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::size_t entriesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

ReplaceOptions withBackup() {
    ReplaceOptions o;
    o.keepBackup = true;
    return o;
}

TEST(ReplaceFile, KeepsTheBackupEvenOfAnEmptyFileAndThePermissions) {
    test::TempDir dir;
    const std::string ini = dir.write("kivo.ini", "");
    ::chmod(ini.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(replaceFile(ini, std::string_view("ZELP_PORT=9000\n"), withBackup(), &error))
        << error;
    EXPECT_EQ(readText(ini), "ZELP_PORT=9000\n");
    EXPECT_EQ(readText(ini + ".bak"), "");
    struct stat info {};
    ASSERT_EQ(::stat(ini.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entriesIn(dir.path()), 2u) << "no temporary file is left behind";
}

TEST(ReplaceFile, WritesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "real");
    const std::string target = dir.write("real/kivo.ini", "OLD\n");
    const fs::path link = dir.path() / "kivo.ini";
    fs::create_symlink("real/kivo.ini", link);
    std::string error;
    ASSERT_TRUE(replaceFile(link.string(), std::string_view("NEW\n"), withBackup(), &error))
        << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readText(target), "NEW\n");
    EXPECT_EQ(readText(link.string() + ".bak"), "OLD\n");
}

TEST(ReplaceFile, CreatesAFileThatDoesNotExistYet) {
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(
        replaceFile(dir.file("kivo.lst"), std::string_view("a.txt\n"), withBackup(), &error))
        << error;
    EXPECT_EQ(readText(dir.file("kivo.lst")), "a.txt\n");
    EXPECT_FALSE(fs::exists(dir.file("kivo.lst.bak")));
}

// The compiler's output is not synced, but it is still replaced whole: a reader that opened the
// old file keeps reading the old content, and the new one appears complete under the name.
TEST(ReplaceFile, WithoutSyncStillReplacesTheFileWholeByRename) {
    test::TempDir dir;
    const std::string out = dir.write("script.ssi", "OLD CONTENT");
    ::chmod(out.c_str(), 0640);
    FILE* reader = std::fopen(out.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    ReplaceOptions options;
    options.syncToDisk = false;
    std::string error;
    ASSERT_TRUE(replaceFile(out, std::string_view("NEW CONTENT, LONGER"), options, &error))
        << error;
    char old[32] = {};
    EXPECT_EQ(std::fread(old, 1, sizeof old, reader), 11u);
    std::fclose(reader);
    EXPECT_EQ(std::string(old), "OLD CONTENT");
    EXPECT_EQ(readText(out), "NEW CONTENT, LONGER");
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

// A buffer of a whole file, small (from the heap) and large (mapped on its own, as for a large
// compiled script): it starts zeroed, and moving it hands over the memory.
TEST(FileBuffer, StartsZeroedAndIsWrittenWhole) {
    test::TempDir dir;
    for (std::size_t size : {std::size_t{400}, std::size_t{5} << 20}) {
        FileBuffer buffer(size);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_TRUE(std::all_of(buffer.bytes().begin(), buffer.bytes().end(),
                                [](std::uint8_t b) { return b == 0; }));
        buffer.data()[0] = 4;
        buffer.data()[size - 1] = 7;
        const FileBuffer moved(std::move(buffer));
        std::string error;
        ASSERT_TRUE(replaceFile(dir.file("big.ssi"), moved.bytes(), {}, &error)) << error;
        const auto read = readFileBytes(dir.file("big.ssi"));
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->size(), size);
        EXPECT_EQ((*read)[0], 4);
        EXPECT_EQ((*read)[size - 1], 7);
    }
}

TEST(ReplaceFile, FailsInAMissingFolderNamingTheFile) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(replaceFile(dir.file("no/such/kivo.ini"), std::string_view("x"), {}, &error));
    EXPECT_NE(error.find("no/such/kivo.ini"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A full disk, simulated by a file size limit in a child process: whichever write fails (the
// backup or the new file), the previous file stays whole, the backup holds a whole copy (the
// previous backup, or the file as it was before the save), no temporary file is left, and the
// error names the file that could not be written.
TEST(ReplaceFile, AFullDiskLeavesThePreviousFilesWhole) {
    struct Case {
        const char* what;
        std::string oldText;
        std::string newText;
        const char* failingFile;
        std::string backupAfter;
    };
    const Case cases[] = {
        {"new file too large", "OLD\n", std::string(64 * 1024, 'n'), "kivo.ini:", "OLD\n"},
        {"backup too large", std::string(64 * 1024, 'o'), "NEW\n",
         "kivo.ini.bak:", "PREVIOUS BACKUP\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string ini = dir.write("kivo.ini", c.oldText);
        dir.write("kivo.ini.bak", "PREVIOUS BACKUP\n");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            const bool ok = replaceFile(ini, std::string_view(c.newText), withBackup(), &error);
            const std::string report = (ok ? "ok " : "failed ") + error;
            [[maybe_unused]] auto n = ::write(pipeFds[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(report.rfind("failed Cannot write ", 0), 0u) << report;
        EXPECT_NE(report.find(c.failingFile), std::string::npos) << report;
        EXPECT_NE(report.find("too large"), std::string::npos) << report;
        EXPECT_EQ(readText(ini), c.oldText);
        EXPECT_EQ(readText(ini + ".bak"), c.backupAfter);
        EXPECT_EQ(entriesIn(dir.path()), 2u);
    }
}

// readRegularFile reads a regular file up to its bound and says whether there was more; a named
// pipe (nobody writes it: opening it would wait), a device without an end, a folder and a missing
// file are refused with their reason and nothing read.
TEST(ReadRegularFile, ReadsUpToTheBoundAndRefusesWhatIsNoRegularFile) {
    test::TempDir dir;
    const std::string ten = dir.write("ten", "0123456789");
    const std::string empty = dir.write("empty", "");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    const struct {
        std::string path;
        std::size_t bound;
        const char* bytes;  // nullptr: refused
        bool longer;
        const char* reason;
    } cases[] = {
        {ten, 100, "0123456789", false, ""},
        {ten, 10, "0123456789", false, ""},
        {ten, 4, "0123", true, ""},
        {ten, 0, "", true, ""},
        {empty, 10, "", false, ""},
        {dir.file("pipe"), 10, nullptr, false, "not a regular file (a named pipe)"},
        {"/dev/zero", 10, nullptr, false, "not a regular file (a device)"},
        {dir.file("folder"), 10, nullptr, false, "Is a directory"},
        {dir.file("missing"), 10, nullptr, false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " up to " + std::to_string(c.bound));
        std::string error;
        bool longer = !c.longer;
        const auto bytes = readRegularFile(c.path, c.bound, &error, &longer);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(bytes);
            EXPECT_EQ(error, c.reason);
            continue;
        }
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
        EXPECT_EQ(longer, c.longer);
    }
}

}  // namespace
}  // namespace kivo
