// The card layer as a runtime part: settings in, device list out, bindings through the card
// directory, the tick and the poll, and Stop unlinking the script's card variables.
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "devices/devices_part.h"
#include "platform/hid/fake_hid_backend.h"
#include "runtime/settings.h"
#include "tests/support/recording_runtime_context.h"

namespace kivo::devices {
namespace {

using FakeContext = kivo::testing::RecordingRuntimeContext;

TEST(DevicesPart, LifecycleOfAScriptWithAnExpansionCard) {
    hid::FakeHidBackend hid;
    const hid::HidHandle card = hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(9, 4, "ZC Autopilot");
    DevicesPart part(&hid, nullptr, 42);
    FakeContext ctx;
    // The fourth field matches card 17 and the first becomes its index 2. The autopilot card,
    // device 4, has no line of its own, so the list shows it with * in place of an index.
    ctx.settings_.deviceLines = {DeviceLine{2, 4, 1, 17, 1}};
    ctx.settings_.divisorAd = 3;

    part.initialise(ctx);
    EXPECT_EQ(ctx.deviceList, (std::vector<std::string>{"IDX = * - ZC Autopilot - Device = 4",
                                                        "IDX = 2 - ZC Expansion - Device = 17"}));
    EXPECT_EQ(ctx.status["devices.generation"], "44");

    Script script;
    ctx.script_ = &script;
    CardDirectory* cards = part.cardDirectory();
    ASSERT_NE(cards, nullptr);
    EXPECT_TRUE(script.devicesReady);
    TVariable& sw = testing::defineVariable(script, 5, LinkKind::ZelcardSw);
    sw.device = cards->findCard(CardClass::Expansion, 2);
    ASSERT_NE(sw.device, nullptr);
    sw.device->bindSwitch(0, 0, sw);
    script.cardInputProcessing = true;
    part.scriptStarted(ctx, script);

    // Module bit 0, group bit 0 and value 1 turn input 0 on, the position sw was bound to. The
    // variable is checked after the tick.
    hid.feed(card, {0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0});
    part.tick(script);
    EXPECT_EQ(sw.value, 1);
    part.poll(ctx);

    // sw still points at the card here. Stop has to clear that pointer while the script is alive,
    // or the variable would go on referring to a card layer that no longer runs.
    part.stop(ctx);
    EXPECT_EQ(sw.device, nullptr);
    EXPECT_FALSE(script.devicesReady);
    EXPECT_TRUE(ctx.deviceList.empty());
    part.tick(script);  // a tick after the stop finds no card
}

TEST(DevicesPart, DisabledCardLayerListsNothing) {
    hid::FakeHidBackend hid;
    hid.plugCard(0, 17, "ZC Expansion");
    DevicesPart part(&hid, nullptr, 1);
    FakeContext ctx;
    ctx.settings_.zelcardDisable = true;
    // The settings still describe the plugged card, so the empty list comes from the disable flag
    // and not from a missing device line.
    ctx.settings_.deviceLines = {DeviceLine{2, 4, 1, 17, 1}};
    part.initialise(ctx);
    EXPECT_TRUE(ctx.deviceList.empty());
    // The directory pointer is used unchecked, so it must exist even with the layer disabled; it
    // simply finds no card.
    EXPECT_EQ(part.cardDirectory()->findCard(CardClass::Expansion, 2), nullptr);
    part.shutdown(ctx);
}

}  // namespace
}  // namespace kivo::devices
