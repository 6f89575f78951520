// The bus link's UDP endpoint on 127.0.0.1: status texts, the start request on the wire, whole
// datagrams only (a long one is not cut to 36 bytes), the window's "canbus.off" and a port that
// is taken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUdpSocket>
#include <functional>
#include <map>

#include "core/hooks.h"
#include "devices/canbus/can_bus_part.h"
#include "runtime/settings.h"
#include "tests/devices/canbus/canbus_process.h"
#include "tests/devices/canbus/canbus_test_support.h"
#include "tests/support/qt_event_loop.h"
#include "tests/support/recording_runtime_context.h"

namespace kivo::canbus {
namespace {

using test::waitUntil;

using canbus_test::bytes;
using canbus_test::hex;

using Context = kivo::testing::RecordingRuntimeContext;

// Runs the UDP endpoint against a real socket on loopback that plays the controller. SetUp binds
// that socket, writes both ports into the settings and starts a device layer; initialise() then
// opens the endpoint from those settings. Datagrams travel through the operating system and the Qt
// event loop, so tests wait for a visible result instead of checking at once.
class CanBusPartTest : public ::testing::Test {
protected:
    // Qt sockets need an application object for their events, so it is created before the first
    // fixture.
    static void SetUpTestSuite() { test::qtApp(); }
    void SetUp() override {
        // Port 0 lets the system choose a free port, which goes into the settings below as the
        // controller's port.
        ASSERT_TRUE(controller.bind(QHostAddress::LocalHost, 0));
        ctx.settings_.canbusHost = "127.0.0.1";
        ctx.settings_.canbusPort = controller.localPort();
        ctx.settings_.canbusRport = canbus_test::freeUdpPort();
        ctx.settings_.canbusNet = 100;
        layer.configure(devices::DeviceLayerConfig{false, {}, 1});
        layer.startDevices();
    }
    void toRuntime(const QByteArray& b) {
        // Sent from the controller's own socket, so the endpoint sees the address it was
        // configured with.
        controller.writeDatagram(b, QHostAddress::LocalHost,
                                 static_cast<quint16>(ctx.settings_.canbusRport));
    }
    static QByteArray raw(const devices::BusDatagram& d) {
        return QByteArray(reinterpret_cast<const char*>(d.data()), 36);
    }

    Context ctx;
    QUdpSocket controller;
    devices::DeviceLayer layer{nullptr, nullptr, 1};
    // Declared last and so destroyed first, while the layer and context it was given still exist.
    CanBusPart part{layer, &ctx};
};

TEST_F(CanBusPartTest, StartsListensAndDropsLongDatagrams) {
    part.initialise(ctx);
    EXPECT_EQ(ctx.status["canbus.status"], "Enabled");
    ASSERT_TRUE(waitUntil([&] { return controller.hasPendingDatagrams(); }));
    // The buffer is sized from the waiting datagram, because readDatagram() discards whatever
    // doesn't fit.
    QByteArray start(static_cast<int>(controller.pendingDatagramSize()), '\0');
    controller.readDatagram(start.data(), start.size());
    EXPECT_EQ(std::vector<std::uint8_t>(start.begin(), start.end()),
              hex("00 24 00 80 20*17 02 20 20 80 00 00 00 00 64 00*6"));

    // 40 bytes whose first 36 form a valid announce. If the endpoint cut it to 36, card 7 would
    // appear as a second card.
    QByteArray longer = raw(devices::encodeBusAnnounce(7, 5, 100, 0)) + QByteArray(4, '\0');
    toRuntime(longer);
    toRuntime(QByteArray("garbage"));
    // The good announce goes last: once its device exists, the two bad datagrams before it have
    // been handled too, and the count of one shows they were dropped.
    toRuntime(raw(devices::encodeBusAnnounce(258, 9, 100, 0)));
    ASSERT_TRUE(waitUntil([&] { return layer.deviceCount() == 1; }));
    EXPECT_EQ(part.controller().cards().size(), 1u);
    EXPECT_EQ(part.controller().cards()[0]->deviceNumber, 5258);

    part.command(ctx, "canbus.off");
    EXPECT_EQ(ctx.status["canbus.status"], "Disabled");
    EXPECT_FALSE(part.listening());
    EXPECT_EQ(layer.deviceCount(), 0u);
}

TEST_F(CanBusPartTest, TakesDatagramsFromTheControllerOnly) {
    part.initialise(ctx);
    // A stranger on another loopback address (it sends to 127.0.0.1 like the controller).
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    for (int address = 1; address <= 3; ++address) {
        // The announces are well formed, so only the sender's address can be the reason for
        // dropping them.
        stranger.writeDatagram(raw(devices::encodeBusAnnounce(address, 9, 100, 0)),
                               QHostAddress::LocalHost,
                               static_cast<quint16>(ctx.settings_.canbusRport));
    }
    toRuntime(raw(devices::encodeBusAnnounce(258, 9, 100, 0)));
    ASSERT_TRUE(waitUntil([&] { return layer.deviceCount() == 1; }));
    // Datagrams are handled in arrival order: the stranger's came first and were dropped.
    EXPECT_EQ(part.controller().cards().size(), 1u);
    EXPECT_EQ(part.controller().cards()[0]->deviceNumber, 5258);
    int strangerLines = 0;
    for (const std::string& l : ctx.logLines)
        strangerLines += l.find("CANBus: datagrams from 127.0.0.2 dropped") != std::string::npos;
    // Three datagrams were dropped, but the sender is logged only once.
    EXPECT_EQ(strangerLines, 1);
}

TEST_F(CanBusPartTest, DisabledOrPortTakenIsShownAndNothingListens) {
    ctx.settings_.canbusDisable = true;
    part.initialise(ctx);
    EXPECT_EQ(ctx.status["canbus.status"], "Disabled");
    EXPECT_FALSE(part.listening());

    // Holding the port on every IPv4 address makes the endpoint's own bind fail.
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress::AnyIPv4, 0));
    ctx.settings_.canbusDisable = false;
    ctx.settings_.canbusRport = taken.localPort();
    // Initialising the same part again picks up the changed settings, so it gets past "Disabled"
    // and fails on the port.
    part.initialise(ctx);
    EXPECT_FALSE(part.listening());
    EXPECT_EQ(ctx.status["canbus.status"], "Error - port in use");
    // Must be a fatal check, as back() on an empty list is undefined.
    ASSERT_FALSE(ctx.logLines.empty());
    EXPECT_NE(ctx.logLines.back().find("cannot listen on UDP port"), std::string::npos);
}

}  // namespace
}  // namespace kivo::canbus
