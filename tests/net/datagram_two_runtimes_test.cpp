// Two real kivo --headless runtimes on loopback: a slave with a relays card on the bus simulator
// kivo_bussim offers it to a master, which drives it as virtual device 6007 (5007 + 1000). A test
// monitor attached to the master's virtual card sets a relay (the simulator sees the card's
// report) and sees the real card's analogue input; when the slave stops, the virtual card goes.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <string>

#include "net/datagram_codec.h"
#include "tests/net/datagram_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using datagram::testing::Peer;

const std::string kBin = KIVO_BIN_DIR;

bool masterListsDevice(Peer& monitor, int port, const std::string& number) {
    monitor.drain(0);
    monitor.send("LISTDEVICES", port);
    // The device lines follow the "CDEVICES:" reply at once.
    if (!monitor.nextStarting("CDEVICES:", 5000)) return false;
    for (const std::string& line : monitor.drain(300)) {
        if (line.rfind("DEVICES:", 0) == 0 && line.find("Device = " + number) != std::string::npos)
            return true;
    }
    return false;
}

TEST(DatagramTwoRuntimes, MasterDrivesTheSlavesBusCardAsAVirtualDevice) {
    for (const char* program : {"kivo", "kivo_compiler", "kivo_bussim"}) {
        if (!std::filesystem::exists(kBin + "/" + program))
            GTEST_SKIP() << program << " is not built";
    }
    qtApp();
    // Ports the system reports free, and generous deadlines: the test must pass on a machine
    // that is busy with other work.
    const int masterPort = freePort();
    const int controllerPort = freePort();
    const int slaveBusPort = freePort();

    QProcess bus;
    bus.setProcessChannelMode(QProcess::MergedChannels);
    bus.start(QString::fromStdString(kBin + "/kivo_bussim"),
              {"--port", QString::number(controllerPort), "--to", QString::number(slaveBusPort),
               "--card", "7,5"});
    ASSERT_TRUE(bus.waitForStarted(30000));
    std::string busOutput;
    auto busSays = [&](const std::string& text, int ms) {
        return waitUntil(
            [&] {
                busOutput += bus.readAll().toStdString();
                return busOutput.find(text) != std::string::npos;
            },
            ms);
    };
    ASSERT_TRUE(busSays("ready", 30000)) << busOutput;

    TempDir masterDir;
    masterDir.write("master.txt", "Var 0001, name X, value 0\n");
    const std::string masterIni = masterDir.write(
        "kivo.ini", loopbackSettings("master.txt", "ZELP_PORT=" + std::to_string(masterPort) +
                                                       "\nMONITOR_DISABLE=NO\nMONITOR_TIME=1\n"
                                                       "ZELCARD_DISABLE=NO\nUSBRELAYS=3,6007\n"));
    ChildProcess master({kBin + "/kivo", "--headless", masterIni}, masterDir.path().string());
    ASSERT_TRUE(master.waitFor("Script started")) << master.output();

    TempDir slaveDir;
    const std::string slaveIni = slaveDir.write(
        "kivo.ini", loopbackSettings("none.ssi",
                                     "MONITOR_DISABLE=NO\nMONITOR_TIME=1\nZELCARD_DISABLE=NO\n"
                                     "CANBUS_DISABLE=NO\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT=" +
                                         std::to_string(controllerPort) +
                                         "\nCANBUS_RPORT=" + std::to_string(slaveBusPort) +
                                         "\nCANBUS_NET=100\nUSBRELAYS=3,5007\nVDEVICES_SLAVE=YES\n"
                                         "VDEVICES_HOST=127.0.0.1\nVDEVICES_PORT=" +
                                         std::to_string(masterPort) + "\n"));
    auto slave = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBin + "/kivo", "--headless", slaveIni}, slaveDir.path().string());
    ASSERT_TRUE(slave->waitFor("Script started")) << slave->output();

    Peer monitor;
    ASSERT_TRUE(waitUntil([&] { return masterListsDevice(monitor, masterPort, "6007"); }, 60000))
        << master.output() << slave->output() << busOutput;

    monitor.send(datagram::linkDevice(6007), masterPort);
    const auto info = monitor.nextStarting("DEVICE_INFO:", 30000);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rfind("DEVICE_INFO:6007:93:", 0), 0u) << *info;

    // Relay 2 on, from the monitor through the master's virtual card to the slave's real one:
    // the card gets the inverted mask 1111 1101.
    monitor.send("SR:6007:2,1;", masterPort);
    EXPECT_TRUE(busSays("output 7 kind 5: FD", 30000)) << busOutput << slave->output();

    // The real card's first analogue channel reads 200: the master's virtual card reports it.
    bus.write("input 7 C8\n");
    const auto analog = monitor.nextStarting("EA:6007:1,200;", 30000);
    EXPECT_TRUE(analog) << master.output() << slave->output();

    // The slave stops: the master's virtual card goes.
    EXPECT_EQ(slave->stop(SIGINT), 0);
    slave.reset();
    EXPECT_TRUE(waitUntil([&] { return !masterListsDevice(monitor, masterPort, "6007"); }, 30000))
        << master.output();

    EXPECT_EQ(master.stop(SIGINT), 0) << master.output();
    bus.write("quit\n");
    if (!bus.waitForFinished(10000)) bus.kill();
}

}  // namespace
}  // namespace kivo::test
