// A cockpit PC and a panel PC whose runtime follows the cockpit through a ZELP client link that
// crosses a slow link: a proxy PC between them holds every chunk back 50 ms plus up to 20 ms.
// The cockpit's variable changes a thousand times a second for a while; the panel ends on the
// cockpit's last value, and the link stays up (the test reports its reconnections).
#include "tests/lan/lan_proxy.h"
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

constexpr int kProxyPort = 7100;

TEST(LanSlowLink, APanelBehindASlowLinkEndsOnTheCockpitsLastValue) {
    for (const char* p : {"kivo", "kivo_compiler"}) {
        if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
    }
    LanNetwork net;
    if (!net.unavailable().empty()) GTEST_SKIP() << net.unavailable();
    const Pc* cockpitPc = net.addPc("cockpit");
    const Pc* proxyPc = net.addPc("proxy");
    const Pc* panelPc = net.addPc("panel");
    ASSERT_TRUE(cockpitPc && proxyPc && panelPc);
    DelayProxy proxy(*proxyPc, kProxyPort, cockpitPc->address, kZelpPort, 50ms, 20ms);
    ASSERT_TRUE(proxy.listening());

    RuntimeOnPc cockpit(net, *cockpitPc, "Var 0200, name HEADING\n", "");
    RuntimeOnPc panel(net, *panelPc, "Var 0100, name HEADING, Link ZELP, Offset 200, Device 0\n",
                      "ZELPCLIENT0_DISABLE=NO\nZELPCLIENT0_HOST=" + proxyPc->address +
                          "\nZELPCLIENT0_PORT=" + std::to_string(kProxyPort) + "\n");
    ASSERT_TRUE(cockpit.start()) << cockpit.output();
    ASSERT_TRUE(panel.start()) << panel.output();
    ASSERT_TRUE(panel.process().waitFor("ZELP client #0 Connected", 30s)) << panel.output();
    ZelpWatcher watchPanel;
    ASSERT_TRUE(watchPanel.watch(*panelPc, {100}));

    // A thousand changes a second for 5 s, from a client on the cockpit PC.
    LineClientIn writer;
    ASSERT_TRUE(writer.connect(*cockpitPc, "127.0.0.1", kZelpPort));
    const auto start = Clock::now();
    long value = 0;
    while (Clock::now() - start < 5s) {
        const auto due = start + std::chrono::microseconds(1000 * value);
        std::this_thread::sleep_until(due);
        ASSERT_TRUE(writer.send("Arn.Resp:200=" + std::to_string(++value) + ":\r\n"));
    }
    // Acknowledged: the cockpit holds the last value.
    ASSERT_TRUE(zelpWrite(*cockpitPc, 200, value + 1));
    ++value;
    const auto settled = timeUntil([&] { return watchPanel.value(100) == value; }, 30s);
    ASSERT_TRUE(settled) << "panel 100=" << watchPanel.value(100).value_or(-1)
                         << " cockpit 200=" << value << "\n"
                         << panel.output();
    reportRecovery("slow_link_settled_after_last_write", *settled);
    EXPECT_EQ(proxy.connections(), 1) << "the client link reconnected through the slow link";
    RecordProperty("writes", std::to_string(value));
    RecordProperty("proxy_connections", std::to_string(proxy.connections()));
}

}  // namespace
}  // namespace kivo::lan
