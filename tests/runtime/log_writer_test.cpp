// The headless log writer against real pipes: an output nobody reads never blocks the thread
// that logs, what could not be queued is counted and reported, and the writer ends on time.
#include "runtime/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kivo {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Everything that arrives until nothing has come for `quiet`.
    std::string drain(std::chrono::milliseconds quiet = 1000ms) {
        std::string out;
        char buffer[65536];
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int fds[2] = {-1, -1};
};

TEST(LogWriter, AnOutputNobodyReadsNeverBlocksTheLoggingThread) {
    Pipe pipe;
    const std::string line(1000, 'x');
    auto logging = std::async(std::launch::async, [&] {
        LogWriter writer(pipe.fds[1], 256 * 1024);
        for (int i = 0; i < 10000; ++i)  // 10 MB into a 64 KiB pipe that nobody reads
            writer.write(line);
        return writer.dropped();
        // The writer ends here although the pipe is still full.
    });
    ASSERT_EQ(logging.wait_for(60s), std::future_status::ready)
        << "writing the log blocked on the full pipe";
    const std::size_t dropped = logging.get();
    EXPECT_GT(dropped, 9000u);
    std::printf("10000 lines of 1000 bytes into an unread pipe: %zu dropped\n", dropped);
}

TEST(LogWriter, ReportsTheDroppedLinesOnceTheReaderCatchesUp) {
    Pipe pipe;
    const std::string line(100, 'y');
    // The pipe is full before the first line is logged, so that the writer cannot catch up (and
    // report a first count) in the middle of the flood, however the threads are scheduled.
    std::size_t prefilled = 0;
    ::fcntl(pipe.fds[1], F_SETFL, ::fcntl(pipe.fds[1], F_GETFL) | O_NONBLOCK);
    while (::write(pipe.fds[1], (line + '\n').data(), line.size() + 1) > 0)
        ++prefilled;
    ::fcntl(pipe.fds[1], F_SETFL, ::fcntl(pipe.fds[1], F_GETFL) & ~O_NONBLOCK);
    LogWriter writer(pipe.fds[1], 8 * 1024);
    for (int i = 0; i < 2000; ++i)
        writer.write(line);
    const std::size_t dropped = writer.dropped();
    ASSERT_GT(dropped, 0u);
    std::string out = pipe.drain(200ms);
    writer.write("after the gap");
    ASSERT_TRUE(writer.flush(30s));
    out += pipe.drain(200ms);
    // The count is reported when the writer next gets through: once, or in two parts when the
    // writer took its first batch after the first lines were already dropped. The parts add up,
    // and the last one comes right before the line logged after the gap.
    const std::string noteEnd = " log lines dropped: the output was not being read)";
    std::size_t lines = 0;
    std::size_t notes = 0;
    std::size_t reported = 0;
    std::string previous;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "whole lines only";
        const std::string l = out.substr(at, end - at);
        if (l.size() > noteEnd.size() + 1 && l[0] == '(' &&
            l.compare(l.size() - noteEnd.size(), noteEnd.size(), noteEnd) == 0) {
            reported += std::stoul(l.substr(1));
            ++notes;
        } else if (l == "after the gap") {
            EXPECT_EQ(previous.rfind('(', 0), 0u) << "the last count comes before it: " << previous;
        } else {
            EXPECT_EQ(l, line);
        }
        previous = l;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(previous, "after the gap");
    EXPECT_EQ(reported, dropped);
    EXPECT_GE(notes, 1u);
    EXPECT_LE(notes, 2u);
    EXPECT_EQ(lines, prefilled + 2000 - dropped + notes + 1);
}

// The size limit of this process (RLIMIT_FSIZE) set for a test, with SIGXFSZ ignored as the
// programs ignore it; both restored at the end.
class FileSizeLimit {
public:
    FileSizeLimit() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &oldAction_);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &oldAction_, nullptr);
    }
    void set(rlim_t bytes) {
        const rlimit limit{bytes, saved_.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    struct sigaction oldAction_ {};
    rlimit saved_{};
};

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines of 97 bytes with their end: "line 0.....", ..., "line 9.....".
std::string numbered(int i) {
    return "line " + std::to_string(i) + std::string(i < 10 ? 90 : 89, '.');
}

// A regular file that reaches the size limit keeps whole lines only and says once that it is
// full; the count of what it could not take comes before the next lines it takes, or at the
// end, where the last lines make room for it when the file has none left.
TEST(LogWriter, AFullFileKeepsWholeLinesAndEndsWithTheCountOfWhatItLost) {
    struct Case {
        const char* name;
        rlim_t limit;
        bool roomAgain;                 // the limit is lifted and one more line written
        std::vector<std::string> tail;  // the file's lines after "line 0" .. "line 8"
    };
    const Case cases[] = {
        {"room again", 1000, true, {numbered(9), "LOST 20", "after"}},
        {"lost line fits at the end", 1000, false, {numbered(9), "LOST 20"}},
        {"the last line makes room", 975, false, {"LOST 21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (std::filesystem::temp_directory_path() / "kivo_log_XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        ASSERT_GE(fd, 0);
        std::vector<int> full;
        {
            FileSizeLimit limit;
            LogWriter::Options options;
            options.onFull = [&full](int error) { full.push_back(error); };
            options.lostLine = [](std::size_t n) { return "LOST " + std::to_string(n); };
            LogWriter writer(fd, options);
            limit.set(c.limit);
            for (int i = 0; i < 30; ++i)
                writer.write(numbered(i));
            ASSERT_TRUE(writer.flush(10s));
            EXPECT_EQ(writer.lostToFullFile(), 20u);
            if (c.roomAgain) {
                limit.lift();
                std::this_thread::sleep_for(LogWriter::kFullFileRetry + 200ms);
                writer.write("after");
                ASSERT_TRUE(writer.flush(10s));
            }
            // The writer ends (and writes its last count) while the limit holds.
        }
        ::close(fd);
        std::vector<std::string> expected;
        for (int i = 0; i < 9; ++i)
            expected.push_back(numbered(i));
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(fileLines(path), expected);
        EXPECT_EQ(full, std::vector<int>{EFBIG});
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace kivo
