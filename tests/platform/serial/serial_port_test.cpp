// Serial ports on real pseudo-terminals: raw at the asked speed, what a read says when nothing
// waits and when the other end hangs up, the paths that are refused before any opening, and the
// polled paths with their plug and unplug changes (a link made, removed and moved).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/serial/polled_paths.h"
#include "platform/serial/serial_port.h"

namespace kivo::serial {
namespace {

namespace fs = std::filesystem;

struct Pty {
    Pty() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty() { hangUp(); }
    void hangUp() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
        slave = master = -1;
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("serial_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SerialPortTest, OpensATerminalRawAtTheAskedSpeed) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto port = SerialPort::open(pty.path, 1000000, error);
    ASSERT_NE(port, nullptr) << error;
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1000000));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_TRUE(port->setBaud(115200, error)) << error;
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_FALSE(port->setBaud(12345, error));
    EXPECT_EQ(port->baud(), 115200);

    // Bytes pass unchanged both ways, a carriage return and a zero included.
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(port->read(buffer).status, SerialPort::Status::Nothing);
    const std::uint8_t sent[] = {0x00, '\r', '\n', 0x03, 0xFF};
    ASSERT_EQ(::write(pty.master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    ::usleep(20000);
    const SerialPort::ReadResult r = port->read(buffer);
    ASSERT_EQ(r.status, SerialPort::Status::Data);
    ASSERT_EQ(r.size, sizeof sent);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.size),
              std::vector<std::uint8_t>(sent, sent + sizeof sent));
    EXPECT_EQ(port->write(sent), static_cast<std::ptrdiff_t>(sizeof sent));
    ::usleep(20000);
    std::uint8_t back[16] = {};
    EXPECT_EQ(::read(pty.master, back, sizeof back), static_cast<ssize_t>(sizeof sent));

    // The other end goes: the read says the line ended.
    pty.hangUp();
    EXPECT_EQ(port->read(buffer).status, SerialPort::Status::Ended);
}

TEST_F(SerialPortTest, RefusesAnythingButATerminalBeforeOpeningIt) {
    const fs::path file = dir / "plain";
    std::ofstream(file) << "not a port";
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {file.string(), "not a serial port (not a terminal)"},
        // Opening a pipe could wait for a writer: it is never opened.
        {fifo.string(), "not a serial port (not a terminal)"},
        {dir.string(), "not a serial port (not a terminal)"},
        {(dir / "absent").string(), "No such file or directory"},
        // Devices that are no terminal are not opened either (opening some of them acts).
        {"/dev/null", "not a serial port (not a terminal)"},
        {"/dev/zero", "not a serial port (not a terminal)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(SerialPort::open(c.path, 115200, error), nullptr) << c.path;
        EXPECT_EQ(error, c.reason) << c.path;
    }
}

TEST_F(SerialPortTest, PolledPathsReportPlugAndUnplug) {
    const fs::path a = dir / "board_a";
    const fs::path b = dir / "board_b";
    const fs::path target1 = dir / "tty1";
    const fs::path target2 = dir / "tty2";
    std::ofstream(target1) << "";
    std::ofstream(target2) << "";
    fs::create_symlink(target1, a);
    PolledPaths polled({a.string(), b.string()});
    using C = PortChange;

    EXPECT_EQ(polled.check(), (std::vector<C>{{a.string(), true}}));  // present at the start
    EXPECT_TRUE(polled.check().empty());
    fs::create_symlink(target2, b);
    EXPECT_EQ(polled.check(), (std::vector<C>{{b.string(), true}}));
    // Moved to another terminal: gone, then there again.
    fs::remove(a);
    fs::create_symlink(target2, a);
    EXPECT_EQ(polled.check(), (std::vector<C>{{a.string(), false}, {a.string(), true}}));
    // A link whose terminal went is gone as well.
    fs::remove(target2);
    EXPECT_EQ(polled.check(), (std::vector<C>{{a.string(), false}, {b.string(), false}}));
    EXPECT_TRUE(polled.check().empty());
}

TEST(PortList, SplitsTrimsAndDropsEmptiesAndRepeats) {
    EXPECT_EQ(splitPortList(" /tmp/My Board , /dev/ttyS0,,/tmp/My Board,\t"),
              (std::vector<std::string>{"/tmp/My Board", "/dev/ttyS0"}));
    EXPECT_TRUE(splitPortList("").empty());
    EXPECT_TRUE(splitPortList(" , ").empty());
}

}  // namespace
}  // namespace kivo::serial
