// The Setup dialog's file model: what the fields show, the order and spelling of what they write,
// and the rewrite that keeps every other line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/settings.h"
#include "runtime/setup_model.h"

namespace kivo {
namespace {

std::size_t field(std::string_view key) {
    return static_cast<std::size_t>(setupFieldIndex(key));
}

TEST(SetupModel, ThirtyFiveKnownKeysEachReadByTheRuntime) {
    // Every key the dialog writes must be one the runtime reads: a round trip through the
    // reader must change the setting.
    EXPECT_EQ(kSetupFields.size(), 35u);
    for (const SetupField& f : kSetupFields) {
        EXPECT_EQ(normaliseSettingsLine(f.spelling), f.key) << f.spelling;
    }
}

TEST(SetupModel, AbsentKeysShowWhatTheRuntimeUses) {
    SetupFile file;
    file.parse("");
    SetupValues v = SetupValues::fromFile(file);
    EXPECT_EQ(v.text[field("NAME")], "MAIN SYSTEM");
    EXPECT_EQ(v.text[field("TOGGLE_DELAY")], "20");  // 2 ticks, shown in milliseconds
    EXPECT_EQ(v.text[field("CONFIG_FILE")], "kivo.ssi");
    EXPECT_EQ(v.text[field("DIVISOR_AD")], "1");
    EXPECT_EQ(v.text[field("VDEVICES_PORT")], "9000");
    EXPECT_EQ(v.text[field("VDEVICES_WAIT")], "1");
    EXPECT_EQ(v.text[field("VDEVICES_HOST")], "localhost");
    EXPECT_EQ(v.text[field("CANBUS_HOST")], "");  // no default: nothing to show
    EXPECT_EQ(v.text[field("ZELP_PORT")], "");
    EXPECT_EQ(v.text[field("ZELP_ALLOW")], "");  // this PC only
    EXPECT_EQ(v.text[field("VOLUME")], "100");
    EXPECT_TRUE(v.checked[field("MONITOR_DISABLE")]);
    EXPECT_TRUE(v.checked[field("FSUIPCDISABLE")]);
    EXPECT_TRUE(v.checked[field("ZELCARD_DISABLE")]);
    EXPECT_TRUE(v.checked[field("MINIMIZED")]);
    EXPECT_FALSE(v.checked[field("SOUND_DISABLE")]);  // sound is off unless the file says NO
}

// Saving without touching a field must leave the runtime's settings exactly as they were, for
// files that lack keys, hold values the check boxes read loosely, or name keys twice.
TEST(SetupModel, SavingWithoutAChangeKeepsWhatTheRuntimeReads) {
    const char* files[] = {
        "ZELP_PORT=9100\nZELPCLIENT0_PORT=1\nZELPCLIENT1_PORT=2\nCANBUS_RPORT=3\nCANBUS_NET=4\n",
        "zelp_port = 9100\nZELCARD_DISABLE=0\nMONITOR_DISABLE=maybe\nMINIMIZED=1\n"
        "ZELPCLIENT0_PORT=1\nZELPCLIENT1_PORT=2\nCANBUS_RPORT=3\nCANBUS_DISABLE=YES\n"
        "TOGGLE_DELAY=0\nSOUND_DISABLE=no\nSOUND=a.wav\nNAME=one\nNAME=two\n",
        "ZELP_PORT=1\r\nZELPCLIENT0_PORT=1\r\nZELPCLIENT1_PORT=2\r\nCANBUS_RPORT=3\r\n"
        "CANBUS_NET=10\r\nTOGGLE_DELAY=-4\r\nCONFIG_FILE= My Panel.TXT\r\n#12=\\E/G\r\n",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        Settings before;
        Settings after;
        ASSERT_TRUE(parseSettings(text, "kivo.ini", {}, before).ok);
        SetupFile file;
        file.parse(text);
        const SetupValues shown = SetupValues::fromFile(file);
        shown.applyTo(file, shown);
        ASSERT_TRUE(parseSettings(file.text(), "kivo.ini", {}, after).ok) << file.text();
        before.toggleDelay = std::max(before.toggleDelay, 1);  // below 1 the runtime counts 1
        after.toggleDelay = std::max(after.toggleDelay, 1);
        EXPECT_EQ(before, after) << file.text();
        SetupFile original;
        original.parse(text);
        EXPECT_EQ(file.lines().size(), original.lines().size()) << file.text();
    }
}

TEST(SetupModel, CheckBoxRules) {
    struct Case {
        const char* line;
        const char* key;
        bool checked;
    };
    const Case cases[] = {
        {"ZELCARD_DISABLE=no", "ZELCARD_DISABLE", true},
        {"ZELCARD_DISABLE=yes", "ZELCARD_DISABLE", false},
        {"ZELCARD_DISABLE=0", "ZELCARD_DISABLE", true},  // only "YES" switches the cards off
        {"Minimized = Yes", "MINIMIZED", true},
        {"MINIMIZED=1", "MINIMIZED", false},
        {"VDEVICES_SLAVE=YES", "VDEVICES_SLAVE", true},
        {"MONITOR_DISABLE=YES", "MONITOR_DISABLE", false},
    };
    for (const Case& c : cases) {
        SetupFile file;
        file.parse(std::string(c.line) + "\n");
        EXPECT_EQ(SetupValues::fromFile(file).checked[field(c.key)], c.checked) << c.line;
    }
}

TEST(SetupModel, ShowsFirstLineChangesFirstLineKeepsOtherLines) {
    const std::string original =
        "; cockpit settings\n"
        "Name = first one\n"
        "MASTER=1,4,1,17\n"
        "config_file = My Dir\\Panel.txt\n"
        "NAME=second\n"
        "#12=\\E/G\n"
        "WINDOW=Flight Sim\n"
        "Toggle_Delay=3\n";
    SetupFile file;
    file.parse(original);
    SetupValues v = SetupValues::fromFile(file);
    EXPECT_EQ(v.text[field("NAME")], "FIRSTONE");
    EXPECT_EQ(v.text[field("CONFIG_FILE")], " My Dir\\Panel.txt");
    EXPECT_EQ(v.text[field("TOGGLE_DELAY")], "30");  // 3 ticks shown as 30 ms

    const SetupValues shown = v;
    v.text[field("NAME")] = "COCKPIT";
    v.text[field("TOGGLE_DELAY")] = "50";
    v.text[field("VOLUME")] = "80";
    v.applyTo(file, shown);
    std::istringstream out(file.text());
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);)
        lines.push_back(l);

    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "; cockpit settings");
    EXPECT_EQ(lines[1], "Name=COCKPIT");
    EXPECT_EQ(lines[2], "MASTER=1,4,1,17");
    EXPECT_EQ(lines[3], "Config_File= My Dir\\Panel.txt");
    EXPECT_EQ(lines[4], "Name=SECOND");  // later lines of a key: Setup spelling, value kept
    EXPECT_EQ(lines[5], "#12=\\E/G");
    EXPECT_EQ(lines[6], "WINDOW=Flight Sim");
    EXPECT_EQ(lines[7], "Toggle_delay=5");  // 50 ms stored as 5 ticks
    // Of the keys that had no line only the changed one is added, at the end.
    EXPECT_EQ(lines.back(), "Volume=80");
    EXPECT_EQ(lines.size(), 9u);
}

TEST(SetupModel, ToggleDelayConversion) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {{"20", "2"},
                          {"25", "3"},
                          {"5", "1"},
                          {"0", "1"},
                          {"abc", "abc"},
                          {"99999999999999999999", "99999999999999999999"},
                          {"9223372036854775807", "9223372036854775807"}};
    for (const Case& c : cases) {
        SetupFile file;
        file.parse("TOGGLE_DELAY=9\n");
        SetupValues v = SetupValues::fromFile(file);
        const SetupValues shown = v;
        v.text[field("TOGGLE_DELAY")] = c.typed;
        v.applyTo(file, shown);
        EXPECT_EQ(file.value(setupFieldIndex("TOGGLE_DELAY")), std::string(c.stored)) << c.typed;
    }
    // More ticks than the runtime's counter holds: shown as it stands, not multiplied.
    SetupFile file;
    file.parse("Toggle_delay=2049638230412172390\n");
    EXPECT_EQ(SetupValues::fromFile(file).text[field("TOGGLE_DELAY")], "2049638230412172390");
}

TEST(SetupModel, ASavedFileIsAFixedPointWhateverItsLineEnds) {
    // The first line end decides the dialog's own line ends; found by fuzzing: a stray CR at
    // the end of a last line without a line feed switched a LF file to CR LF at the next save.
    const std::string texts[] = {
        "2\n; comment\nmineto\r",
        "ZELP_PORT=1\r\nName=a\n",
        "Name=a\nZELP_PORT=1\r\n",
        "\r\n\r",
        "\r",
        "Name=a\r",
        "",
        // Found by fuzzing: each save took one CR off a file name ending in CRs in a LF file,
        // and a delay of more ticks than a long holds in milliseconds overflowed.
        "; x\nConfig_File=a.txt\r\r\r\n",
        "Toggle_delay=2049638230412172390\n",
        "Toggle_delay=-9223372036854775808\n",
        "Toggle_delay=21474836470\n",
    };
    for (const std::string& text : texts) {
        SetupFile file;
        file.parse(text);
        const SetupValues shown = SetupValues::fromFile(file);
        shown.applyTo(file, shown);
        const std::string once = file.text();
        SetupFile again;
        again.parse(once);
        const SetupValues shownAgain = SetupValues::fromFile(again);
        shownAgain.applyTo(again, shownAgain);
        EXPECT_EQ(again.text(), once) << text;
    }
    SetupFile file;
    file.parse("; x\nConfig_File=a.txt\r\r\r\n");
    const SetupValues shown = SetupValues::fromFile(file);
    shown.applyTo(file, shown);
    EXPECT_EQ(file.text(), "; x\nConfig_File=a.txt\r\r\r\n");
}

TEST(SetupModel, SavedFileReadsBackAndKeepsBackup) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kivo_setup_model_test";
    fs::create_directories(dir);
    const fs::path ini = dir / "kivo.ini";
    const std::string original =
        "CONFIG_FILE=demo.txt\r\nMASTER=1,4,1,0\r\nZELP_PORT=9100\r\nZELPCLIENT0_PORT=1\r\n"
        "ZELPCLIENT1_PORT=2\r\nCANBUS_RPORT=3\r\nCANBUS_NET=4\r\n";
    std::ofstream(ini, std::ios::binary) << original;

    SetupFile file;
    std::string error;
    ASSERT_TRUE(file.load(ini.string(), error)) << error;
    SetupValues v = SetupValues::fromFile(file);
    const SetupValues shown = v;
    v.text[field("CANBUS_HOST")] = "127.0.0.1";
    v.checked[field("SOUND_DISABLE")] = true;  // "Sound enabled:" checked
    v.applyTo(file, shown);
    ASSERT_TRUE(file.save(ini.string(), true, error)) << error;

    std::ifstream bak(dir / "kivo.ini.bak", std::ios::binary);
    std::stringstream bakText;
    bakText << bak.rdbuf();
    EXPECT_EQ(bakText.str(), original);

    Settings s;
    SettingsReadResult r = readSettingsFile(ini.string(), {}, s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.configFile, "demo.txt");  // no CR, case kept
    EXPECT_EQ(s.zelpPort, 9100);
    EXPECT_EQ(s.canbusHost, "127.0.0.1");
    EXPECT_FALSE(s.soundDisable);
    EXPECT_EQ(s.toggleDelay, 2);
    ASSERT_EQ(s.deviceLines.size(), 1u);

    // Saving the same values again gives the same bytes.
    SetupFile again;
    ASSERT_TRUE(again.load(ini.string(), error));
    const SetupValues again0 = SetupValues::fromFile(again);
    again0.applyTo(again, again0);
    EXPECT_EQ(again.text(), file.text());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kivo
