// The device link model: the working list built from real device records (fake HID back end),
// the script's requirements with their status, LINK, the edit panel and "Clear all IDX", and the
// device lines written to kivo.ini, which the device layer then reads to give the cards their IDX.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/script.h"
#include "core/script_builder.h"
#include "devices/device_layer.h"
#include "devices/device_links.h"
#include "platform/hid/fake_hid_backend.h"
#include "runtime/settings.h"
#include "tests/runtime/test_files.h"

namespace kivo::devices {
namespace {

namespace fs = std::filesystem;
using test::fileText;

// An empty name becomes V and the number, so variable 1 is shown as V1. The description matters to
// the requirement lines, which show its text.
VariableRecord var(int number, LinkKind kind, int device, int io, std::string description = {},
                   std::string name = {}) {
    VariableRecord v;
    v.number = number;
    v.name = name.empty() ? "V" + std::to_string(number) : name;
    v.linkKind = static_cast<int32_t>(kind);
    v.device = device;
    v.ioNumber = io;
    v.description = std::move(description);
    return v;
}

std::vector<DeviceLine> linesOf(const std::string& ini) {
    Settings s;
    // The argument may also be a whole kivo.ini with its own ZELP_PORT, as when a saved file is
    // read back, so a setting that appears twice must still parse.
    const std::string text =
        "ZELP_PORT=1\nZELPCLIENT0_PORT=2\nZELPCLIENT1_PORT=3\nCANBUS_RPORT=4\nCANBUS_DISABLE="
        "YES\n" +
        ini;
    EXPECT_TRUE(parseSettings(text, "kivo.ini", {}, s).ok);
    return s.deviceLines;
}

class DeviceLinksTest : public ::testing::Test {
protected:
    DeviceLinksTest() : layer(&hid, nullptr, 1) {}
    // Keeps the parsed lines, because the working list needs them beside the layer: the index rule
    // matches no card to an analogue line.
    void start(const std::string& ini) {
        lines = linesOf(ini);
        layer.configure(DeviceLayerConfig{false, lines, 1});
        layer.startDevices();
    }
    // Pairs the cards the layer has now with the requirements of the given variables, so it must
    // be called after start and after any virtual device is created.
    DeviceLinks model(std::vector<VariableRecord> used) {
        return DeviceLinks(DeviceLinks::workingList(layer, lines), ScriptCards::collect(used));
    }
    hid::FakeHidBackend hid;
    DeviceLayer layer;
    std::vector<DeviceLine> lines;
    test::TempDir dir;
};

TEST_F(DeviceLinksTest, WorkingListShowsEveryCardWithItsAnalogueEntry) {
    hid.plugCard(0, 17, "ZC Expansion board");
    hid.plugCard(5, 21, "ZC Relays");
    hid.plugCard(2, 22, "ZC Keys");
    start("MASTER=1,4,2,17\nMASTER=0,0,1,0\nUSBRELAYS=3,21\nUSBANALOGIC=8,21\nUSBANALOGIC=9,21\n");
    layer.createVirtualDevice(6, 4);
    const DeviceLinks m = model({});
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < m.cards().size(); ++i)
        shown.push_back(m.cardLine(i));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Master Emulator        $000       Master    0      1",
                         "ZC Expansion boa       17         Master    1      2",
                         "ZC Relays              21         Relays    3      1",
                         "ZC Relays(A)           21         Analog    9      1",
                         "ZC Keys                22         Keys ??? 1",
                         "Outputs card           1004       Master ??? 1",
                     }));
    // Entry 3 is the analogue row, which has group 6 although it shares device number 21 with the
    // relays row before it. Entry 4 is the keys card.
    EXPECT_EQ(m.cards()[3].group(), 6);
    EXPECT_EQ(m.cards()[4].group(), 2);
}

TEST_F(DeviceLinksTest, LinkingAnExpansionCardToTheScriptWritesItsMasterLine) {
    hid.plugCard(0, 17, "ZC Expansion");
    start("");
    // Outputs 11 to 55 lie on the first module; the panel's outputs on module 0 need 1 module.
    DeviceLinks m = model({
        var(1, LinkKind::ZelcardOut, 0, 11, "#SC#overhead.txt#lamp"),
        var(2, LinkKind::ZelcardOut, 0, 55),
        var(3, LinkKind::ZelcardSw, 0, 12),
    });
    // Three variables on the same class and IDX make one requirement.
    ASSERT_EQ(m.requirements().size(), 1u);
    // The text comes from the first variable's description without its #SC# mark, cut to 14
    // characters: overhead.txt#lamp becomes overhead.txt#l.
    EXPECT_EQ(m.requirementLine(0), "Master      0      1    Not Linked  overhead.txt#l");
    ASSERT_TRUE(m.canLink(0, 0));
    // Linking copies the requirement's IDX and module count to the card, which had no IDX because
    // the settings held no device lines.
    m.link(0, 0);
    EXPECT_EQ(m.status(0), "*LINKED*");
    EXPECT_EQ(m.cardLine(0), "ZC Expansion           17         Master    0      1");

    // The old line is in lower case and has spaces around the equals sign, and must still be
    // recognised as the card's line.
    const std::string ini = dir.write("kivo.ini", "ZELP_PORT=8092\nmaster = 5,4,1,17\n");
    std::string error;
    ASSERT_TRUE(m.save(ini, false, "Ver 8.0 B2", "01/02/25 10:11:12", error)) << error;
    // The old line is kept but disabled by brackets, and the new one follows under a heading with
    // the version and time. Other settings stay as they were.
    EXPECT_EQ(fileText(ini),
              "ZELP_PORT=8092\n[master = 5,4,1,17]\n"
              "[ --- KIVO Autoconfig Devices Ver 8.0 B2 ==> 01/02/25 10:11:12 <== ----]\n"
              "MASTER=0,4,1,17\n\n");
    EXPECT_EQ(fileText(ini + ".bak"), "ZELP_PORT=8092\nmaster = 5,4,1,17\n");

    // The device layer reads the written lines: after a reload the card has IDX 0.
    layer.stopDevices();
    // Had the bracketed line still counted, card 17 would get IDX 5 from it, since it comes first.
    start(fileText(ini));
    EXPECT_EQ(layer.listLines(),
              (std::vector<std::string>{"IDX = 0 - ZC Expansion - Device = 17"}));
}

TEST_F(DeviceLinksTest, RequirementsCountModulesAndStatusFollowsTheCards) {
    hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(0, 18, "ZC Expansion");
    hid.plugCard(1, 30, "ZC Stepper");
    start("");
    VariableRecord display = var(5, LinkKind::ZelcardDisplay, 1, 0);
    display.firstDigit = 60;
    display.digitCount = 8;  // digits 60 to 67: the second module
    DeviceLinks m = model({
        var(1, LinkKind::ZelcardOut, 0, 100),  // module 1 of IDX 0: two modules
        var(2, LinkKind::ZelcardSw, 0, 10),
        var(3, LinkKind::UsbStepper, 2, 1, "shared gauges"),
        var(4, LinkKind::UsbDcmotor, 2, 1),
        display,
        var(6, LinkKind::Sound, 0, 0),
    });
    // Six variables give four requirements in order of first use: the first two share IDX 0, the
    // stepper and DC motor stay apart although both use device 2, and the sound variable needs no
    // card.
    ASSERT_EQ(m.requirements().size(), 4u);
    EXPECT_EQ(m.requirementLine(0), "Master      0      2    Not Linked  -no description-");
    EXPECT_EQ(m.requirementLine(1), "Steppe      2      1    Not Linked  shared gauges");
    EXPECT_EQ(m.requirementLine(2), "DCmoto      2      1    Not Linked  -no description-");
    // The display's last digit decides the count, so one display that reaches the second module
    // asks for 2.
    EXPECT_EQ(m.requirements()[3].count, 2);
    ASSERT_EQ(m.variables().size(), 5u);
    EXPECT_EQ(m.variableLine(0), "IDX(0)  ZELCARD_OUT 100 V1 //-no description-");

    // LINK needs the same group, and an expansion card or a one-module requirement.
    EXPECT_FALSE(m.canLink(2, 0));
    EXPECT_TRUE(m.canLink(2, 1));
    EXPECT_FALSE(m.canLink(0, 1));
    // The right IDX with too few modules is not enough: the card has 1 where the requirement needs
    // 2. Linking then raises the card's count to 2.
    m.setCard(0, 0, 1);
    EXPECT_EQ(m.status(0), "<>Ncards");
    m.link(0, 0);
    EXPECT_EQ(m.status(0), "*LINKED*");
    // A second expansion card with IDX 0 makes the requirement ambiguous, even though both cards
    // have enough modules.
    m.setCard(1, 0, 2);
    EXPECT_EQ(m.status(0), "Duplicate");
    m.clearAll();
    EXPECT_EQ(m.status(0), "Not Linked");
    EXPECT_EQ(m.cards()[0].modules, 1);
}

TEST_F(DeviceLinksTest, DefaultLinesFollowTheLinkedCardsWhenTheBoxIsTicked) {
    hid.plugCard(1, 30, "ZC Stepper");
    start("");
    DeviceLinks m = model({var(1, LinkKind::UsbStepper, 4, 1)});
    m.link(0, 0);
    // The input has CRLF line ends and no newline after its last line. The added lines must take
    // over CRLF, and the last line must be closed before the heading.
    const SettingsText out =
        m.withDeviceLines(SettingsText::parse("A=1\r\nUSBSTEPPER = 1,30"), true, "V", "T");
    // With the box ticked, the classes without a linked card get a default line with number 0. The
    // stepper gets none, as its card has a line of its own.
    EXPECT_EQ(out.text(),
              "A=1\r\n[USBSTEPPER = 1,30]\r\n[ --- KIVO Autoconfig Devices V ==> T <== ----]\r\n"
              "USBStepper=4,30\r\nMASTER=0,4,1,0\r\nUSBKeys=0,0\r\nUSBServos=0,0\r\n"
              "USBRelays=0,0\r\nUSBDCmotor=0,0\r\nUSBAnalogic=0,0\r\n\r\n");
    // Without the box, the card's line only; a card without IDX writes nothing.
    m.setCard(0, -1, 1);
    // An empty text has no line ends to copy, so plain newlines are used. The heading is written
    // even when no device line follows.
    EXPECT_EQ(m.withDeviceLines(SettingsText::parse(""), false, "V", "T").text(),
              "[ --- KIVO Autoconfig Devices V ==> T <== ----]\n\n");
}

TEST_F(DeviceLinksTest, AFailedSaveLeavesTheSettingsFile) {
    start("");
    const DeviceLinks m = model({});
    std::string error;
    // A missing settings file is reported as an error and named in it.
    EXPECT_FALSE(m.save(dir.file("missing.ini"), false, "V", "T", error));
    EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;
    const std::string ini = dir.write("kivo.ini", "MASTER=1,4,1,0\n");
    // Turns the backup's name into a directory that is not empty, so the backup cannot be written.
    // The save must then give up before it changes kivo.ini.
    fs::create_directories(ini + ".bak/x");
    EXPECT_FALSE(m.save(ini, true, "V", "T", error));
    EXPECT_NE(error.find("kivo.ini.bak"), std::string::npos) << error;
    EXPECT_EQ(fileText(ini), "MASTER=1,4,1,0\n");
}

TEST(ScriptCardsTest, TheRunningScriptGivesItsUsedCardVariablesAndAtMost99Requirements) {
    Script script;
    ScriptBuilder build(script);
    // Each variable has its own IDX from 0 to 119, so without the limit there would be 120
    // requirements.
    for (int n = 0; n < 120; ++n) {
        build.variable(var(n, LinkKind::UsbServos, n, 1));
    }
    build.variable(var(200, LinkKind::FsuipcIn, 0, 0));
    const ScriptCards cards = ScriptCards::of(&script);
    EXPECT_EQ(cards.requirements.size(), ScriptCards::kMaxRequirements);
    // The limit cuts the requirements alone: all 120 servo variables stay listed, while the FSUIPC
    // variable is left out because it uses no card.
    EXPECT_EQ(cards.variables.size(), 120u);
    EXPECT_EQ(cards.requirements.back().idx, 98);
    EXPECT_TRUE(ScriptCards::of(nullptr).requirements.empty());
    // Only the leading mark is removed, a later # stays, and short text is padded with spaces to
    // 14 characters.
    EXPECT_EQ(ScriptCards::scriptNameText("#SC#ab#c"), "ab#c          ");
}

}  // namespace
}  // namespace kivo::devices
