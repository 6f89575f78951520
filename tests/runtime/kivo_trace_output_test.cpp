// Where the real kivo --headless writes its trace when the reader misbehaves: standard output or
// a named pipe that nobody reads (any more), a named pipe with no reader at all, log lines and
// trace lines sharing a pipe, and a file size limit (RLIMIT_FSIZE set in the child before exec)
// on the trace file and on kivo --scripts-save. The exit stays quick, no line is cut into
// another, and what does not fit is counted and said.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/runtime/child_process.h"
#include "tests/runtime/local_socket.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

// Every tick RAMP steps and its twenty assignments each change a variable: about 41 trace lines
// (some 2.5 KB) every 10 ms.
std::string busyScript() {
    std::string s =
        "Var 0001, name START, value 1\n"
        "{\n"
        "  V0002 = TIMER 1000000, 1, 1\n"
        "}\n"
        "Var 0002, name RAMP\n"
        "{\n";
    for (int i = 0; i < 20; ++i)
        s += "  V" + std::to_string(1010 + i) + " = V0002 + " + std::to_string(i) + "\n";
    s += "}\n";
    for (int i = 0; i < 20; ++i)
        s += "Var " + std::to_string(1010 + i) + ", name OUT_" + std::to_string(i) + "\n";
    return s;
}

// kivo (or another program) started with its standard output and error on a pipe the test reads (or
// leaves alone), optionally under a file size limit. fork/exec with an argument list; the child
// only calls dup2, chdir, setrlimit and execv.
class Kivo {
public:
    Kivo(const std::vector<std::string>& args, const std::string& workDir,
         rlim_t fileSizeLimit = RLIM_INFINITY, const std::string& program = kKivo) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            if (::chdir(workDir.c_str()) != 0) ::_exit(126);
            if (fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(125);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Kivo() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Bytes waiting in the output pipe.
    int unread() const {
        int n = 0;
        ::ioctl(out_, FIONREAD, &n);
        return n;
    }
    // Reads what there is for `ms`, a piece at a time with a pause between pieces (a reader
    // slower than the trace, so that the pipe is often full); false once it is closed.
    bool readSlowly(int ms, std::size_t piece = 1024,
                    std::chrono::microseconds pause = std::chrono::microseconds(5000)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::vector<char> buffer(piece);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(out_, buffer.data(), buffer.size());
            if (n <= 0) return false;
            output_.append(buffer.data(), static_cast<std::size_t>(n));
            std::this_thread::sleep_for(pause);
        }
        return true;
    }
    // SIGTERM, then the exit status, or -1 when it has not ended within `timeout`. The output
    // is read on meanwhile only when `read` is set.
    int terminate(std::chrono::milliseconds timeout, bool read) {
        ::kill(pid_, SIGTERM);
        return waitExit(timeout, read);
    }
    int waitExit(std::chrono::milliseconds timeout, bool read) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (read && readSlowly(100, 65536, 0us)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (read) {
                readSlowly(20, 65536, 0us);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

class KivoTraceOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kKivo) || !fs::exists(kCompiler)) {
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        }
        dir.write("busy.txt", busyScript());
        zelpPort = freePort();
        ini = dir.write("kivo.ini", loopbackSettings("busy.txt", "", zelpPort));
    }
    TempDir dir;
    int zelpPort = 0;
    std::string ini;
};

// Waits until `pred` holds, for at most `timeout`.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(KivoTraceOutput, AStandardOutputNobodyReadsHoldsNotTheExit) {
    Kivo kivo({"--headless", "--trace", ini}, dir.path().string());
    // The trace fills the pipe within a second once the script runs (a pipe of 16 pages holds
    // 64 KiB, or less when the writes do not fill whole pages).
    ASSERT_TRUE(eventually([&] { return kivo.unread() >= 32 * 1024; })) << kivo.unread();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(kivo.terminate(15s, false), 0) << "kivo did not end after SIGTERM";
}

TEST_F(KivoTraceOutput, ATraceFifoWhoseReaderStopsHoldsNotTheExit) {
    const std::string fifo = dir.file("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Kivo kivo({"--headless", "--trace-file", fifo, ini}, dir.path().string());
    // The reader takes the first records, then stops while the trace goes on.
    std::string taken;
    ASSERT_TRUE(eventually([&] {
        char buffer[4096];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) taken.append(buffer, static_cast<std::size_t>(n));
        return taken.find("\"type\":\"change\"") != std::string::npos;
    })) << kivo.output();
    ASSERT_TRUE(eventually([&] {
        int n = 0;
        ::ioctl(reader, FIONREAD, &n);
        return n >= 32 * 1024;
    }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(kivo.terminate(15s, true), 0) << "kivo did not end after SIGTERM\n" << kivo.output();
    EXPECT_NE(kivo.output().find("KIVO stopped"), std::string::npos) << kivo.output();
    ::close(reader);
}

TEST_F(KivoTraceOutput, ATraceFifoWithoutAReaderIsRefusedAtTheStart) {
    const std::string fifo = dir.file("nobody.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Kivo kivo({"--headless", "--trace-file", fifo, ini}, dir.path().string());
    EXPECT_EQ(kivo.waitExit(20s, true), 1) << "kivo waited for a reader\n" << kivo.output();
    EXPECT_NE(kivo.output().find("cannot write the trace file " + fifo +
                                 ": a named pipe that no program reads"),
              std::string::npos)
        << kivo.output();
    EXPECT_EQ(kivo.output().find("Script started"), std::string::npos) << kivo.output();
}

// With a slow reader, log lines (of ZELP clients refused one after another) and trace lines
// share standard output; each line arrives whole.
TEST_F(KivoTraceOutput, LogLinesNeverCutIntoTraceLines) {
    Kivo kivo({"--headless", "--trace", ini}, dir.path().string());
    std::atomic<bool> stop{false};
    std::atomic<int> clients{0};
    std::thread refused([&] {
        const std::string line = "Arn.Inicio:" + std::string(200, '7') + "x:\r\n";
        while (!stop) {
            const int fd = connectLocal(zelpPort);
            if (fd < 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            char buffer[512];
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 2000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
            ++clients;
        }
    });
    for (int i = 0; i < 40 && kivo.readSlowly(250); ++i) {
    }
    stop = true;
    refused.join();
    EXPECT_EQ(kivo.terminate(20s, true), 0);
    EXPECT_GT(clients.load(), 20);

    // A trace line of this script, whole: a change, a command or a count of lost records.
    static const std::regex traceLine(
        "trace +[0-9]+ us  ( *)(V[0-9]{4} [A-Z_0-9]+ -?[0-9]+ -> -?[0-9]+  "
        "(by node [0-9]+ of V[0-9]{4}|by TIMER \\(node [0-9]+ of V[0-9]{4}\\)|initial value|"
        "from outside)|node [0-9]+: (assignment|TIMER)|\\*\\*\\* [0-9]+ trace records lost: .*)");
    // Pieces of trace lines that never occur in a log line.
    static const std::regex tracePiece(" -> |by node|by TIMER|: assignment| us  ");
    std::istringstream in(kivo.output());
    std::size_t traced = 0;
    std::size_t logged = 0;
    std::size_t broken = 0;
    std::string firstBroken;
    for (std::string line; std::getline(in, line);) {
        const bool isTrace = line.starts_with("trace ");
        const bool whole = isTrace ? std::regex_match(line, traceLine)
                                   : !std::regex_search(line, tracePiece) &&
                                         line.find("trace ") == std::string::npos;
        (isTrace ? traced : logged) += 1;
        if (!whole && broken++ == 0) firstBroken = line;
    }
    EXPECT_GT(traced, 10000u);
    EXPECT_GT(logged, 40u);
    EXPECT_EQ(broken, 0u) << "first broken line: " << firstBroken;
}

// The JSON lines of a trace file, parsed; a line that is no JSON object fails the test.
std::vector<QJsonObject> jsonLines(const std::string& text) {
    std::vector<QJsonObject> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        events.push_back(doc.object());
    }
    return events;
}

// A file size limit the trace file reaches within a second: the file ends, whole lines only,
// with a "lost" record; the log says it once; kivo runs on and exits normally.
TEST_F(KivoTraceOutput, AFileSizeLimitEndsTheTraceFileWithALostRecord) {
    constexpr rlim_t kLimit = 64 * 1024;
    const std::string file = dir.file("trace.jsonl");
    Kivo kivo({"--headless", "--trace-file", file, ini}, dir.path().string(), kLimit);
    ASSERT_TRUE(eventually([&] {
        kivo.readSlowly(50, 65536, 0us);
        return kivo.output().find("Trace file " + file) != std::string::npos;
    })) << kivo.output();
    // The script goes on after the file is full.
    kivo.readSlowly(1500, 65536, 0us);
    EXPECT_EQ(kivo.terminate(20s, true), 0) << kivo.output();
    const std::string& out = kivo.output();
    EXPECT_NE(out.find("Trace file " + file + ": File too large"), std::string::npos) << out;
    EXPECT_EQ(out.find("Trace file " + file), out.rfind("Trace file " + file)) << out;
    EXPECT_NE(out.find("KIVO stopped"), std::string::npos) << out;

    const std::string text = fileText(file);
    EXPECT_LE(text.size(), kLimit);
    ASSERT_TRUE(text.ends_with("\n"));
    const std::vector<QJsonObject> events = jsonLines(text);
    ASSERT_GT(events.size(), 100u);
    EXPECT_EQ(events.back()["type"].toString(), "lost") << text.substr(text.size() - 300);
    EXPECT_GT(events.back()["count"].toInt(), 100);
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        ASSERT_EQ(events[i]["type"].toString() == "lost", false) << i;
}

// No file of the temporary names that replaceFile gives (".NAME.XXXXXX") anywhere in `folder`.
void expectNoTemporaryFile(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".") && name.size() > 7 && name[name.size() - 7] == '.')
            << "temporary file left: " << entry.path();
    }
}

// kivo --scripts-save under a file size limit that the group's list backup reaches: a message
// naming the file, exit status 1, no crash and no temporary file left in any folder.
TEST_F(KivoTraceOutput, ScriptsSaveUnderAFileSizeLimitFailsCleanly) {
    const std::string big = "// panel\n" + std::string(8000, '/') + "\nVar 0001, name A\n";
    fs::create_directories(dir.path() / "KIVO_Scripts");
    dir.write("KIVO_Scripts/a.txt", big);
    dir.write("KIVO_Scripts/b.txt", big);
    // Load under no limit; the save (copies of 8 KB each) meets a 4 KB limit.
    {
        ChildProcess load({kKivo, "--scripts-load", "a.txt", "b.txt", "--ini", ini},
                          dir.path().string());
        ASSERT_EQ(load.waitExit(60s), 0) << load.output();
    }
    const auto before = fileText(ini);
    Kivo save({"--scripts-save", "--ini", ini}, dir.path().string(), 4096);
    const int status = save.waitExit(60s, true);
    EXPECT_EQ(status, 1) << save.output();
    EXPECT_NE(save.output().find("Cannot write " + dir.file("KIVO_Scripts/Loaded/a.txt") +
                                 ": File too large"),
              std::string::npos)
        << save.output();
    EXPECT_EQ(fileText(ini), before);
    expectNoTemporaryFile(dir.path());
}

// kivo_compiler (which kivo starts, or a user) under a limit below its output's size.
TEST_F(KivoTraceOutput, TheCompilerUnderAFileSizeLimitFailsCleanly) {
    Kivo compile({"busy.txt", "busy.ssi", "busy.log"}, dir.path().string(), 4096, kCompiler);
    EXPECT_EQ(compile.waitExit(60s, true), 1) << compile.output();
    EXPECT_NE(compile.output().find("cannot write busy.ssi"), std::string::npos)
        << compile.output();
    EXPECT_NE(compile.output().find("File too large"), std::string::npos) << compile.output();
    EXPECT_FALSE(fs::exists(dir.file("busy.ssi")));
    expectNoTemporaryFile(dir.path());
}

}  // namespace
}  // namespace kivo::test
