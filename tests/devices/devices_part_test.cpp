// The card layer as a runtime part: settings in, device list out, bindings through the card
// directory, the tick and the poll, and Stop unlinking the script's card variables.
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "devices/devices_part.h"
#include "platform/hid/fake_hid_backend.h"
#include "runtime/settings.h"

namespace kivo::devices {
namespace {

class FakeContext : public RuntimeContext {
public:
    class Log : public LogSink {
    public:
        void log(std::string_view line) override { lines.emplace_back(line); }
        std::vector<std::string> lines;
    };
    class Messages : public UserMessages {
    public:
        void show(Icon, std::string_view, std::string_view) override {}
    };
    LogSink& log() override { return log_; }
    UserMessages& messages() override { return messages_; }
    void requestReload() override {}
    void requestExit() override {}
    const Settings& settings() const override { return settings_; }
    Script* script() override { return script_; }
    void setStatusText(std::string_view key, std::string_view text) override {
        status[std::string(key)] = std::string(text);
    }
    std::string programDirectory() const override { return "."; }
    void setDeviceList(const std::vector<std::string>& lines) override { deviceList = lines; }

    Settings settings_;
    Script* script_ = nullptr;
    Log log_;
    Messages messages_;
    std::map<std::string, std::string> status;
    std::vector<std::string> deviceList;
};

TEST(DevicesPart, LifecycleOfAScriptWithAnExpansionCard) {
    hid::FakeHidBackend hid;
    const hid::HidHandle card = hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(9, 4, "ZC Autopilot");
    DevicesPart part(&hid, nullptr, 42);
    FakeContext ctx;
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

    hid.feed(card, {0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0});
    part.tick(script);
    EXPECT_EQ(sw.value, 1);
    part.poll(ctx);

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
    ctx.settings_.deviceLines = {DeviceLine{2, 4, 1, 17, 1}};
    part.initialise(ctx);
    EXPECT_TRUE(ctx.deviceList.empty());
    EXPECT_EQ(part.cardDirectory()->findCard(CardClass::Expansion, 2), nullptr);
    part.shutdown(ctx);
}

}  // namespace
}  // namespace kivo::devices
