// The headless log writer against real pipes: an output nobody reads never blocks the thread
// that logs, what could not be queued is counted and reported, and the writer ends on time.
#include "runtime/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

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
    const std::string note =
        "(" + std::to_string(dropped) + " log lines dropped: the output was not being read)\n";
    EXPECT_NE(out.find(note + "after the gap\n"), std::string::npos) << out.substr(0, 300);
    // Whole lines only: every line that arrived is complete.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string l = out.substr(at, end - at);
        EXPECT_TRUE(l == line || l == "after the gap" || l + "\n" == note) << l;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, prefilled + 2000 - dropped + 2);
}

}  // namespace
}  // namespace kivo
