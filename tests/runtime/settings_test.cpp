// The kivo.ini reader: keys, defaults and normalisation, the lines that accumulate, and the
// conversion errors that stop a start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runtime/settings.h"

namespace kivo {
namespace {

// The keys every start needs.
const std::string kRequired =
    "ZELP_PORT=8092\nZELPCLIENT0_PORT=8096\nZELPCLIENT1_PORT=8097\nCANBUS_RPORT=50000\n"
    "CANBUS_DISABLE=YES\n";

// The value return rules out ASSERT_TRUE, which needs a void function, so a failed read is
// recorded with the reader's message and the caller goes on with whatever the reader left in s.
// Tests that must see a read fail call parseSettings themselves.
Settings parseOk(const std::string& text, const Settings& previous = {}) {
    Settings s;
    SettingsReadResult r = parseSettings(text, "kivo.ini", previous, s);
    EXPECT_TRUE(r.ok) << r.error;
    return s;
}

TEST(Settings, DefaultsWhenOnlyRequiredKeysArePresent) {
    Settings s = parseOk(kRequired);
    EXPECT_EQ(s.configFile, "kivo.ssi");
    EXPECT_EQ(s.name, "MAIN SYSTEM");
    EXPECT_TRUE(s.minimized);
    EXPECT_EQ(s.toggleDelay, 2);
    EXPECT_FALSE(s.zelcardDisable);
    EXPECT_EQ(s.divisorAd, 1);
    // Unlike the defaults around it, this 0 comes from the empty previous settings: ZELP_TIMEOUT
    // has no default of its own, as KeysWithoutDefaultKeepThePreviousValue shows.
    EXPECT_EQ(s.zelpTimeout, 0);
    EXPECT_FALSE(s.monitorDisable);
    EXPECT_EQ(s.monitorTime, 2);
    EXPECT_EQ(s.monitorPort, 8199);
    EXPECT_FALSE(s.fsuipcDisable);
    EXPECT_EQ(s.fsuipcRefresh, 1000);
    EXPECT_EQ(s.zelpIniDelay, 3000);
    EXPECT_EQ(s.zelpClient0Host, "");
    EXPECT_EQ(s.canbusTimeout, 5);
    EXPECT_FALSE(s.vdevicesEnable);
    EXPECT_EQ(s.vdevicesWait, 1);
    EXPECT_EQ(s.vdevicesHost, "localhost");
    EXPECT_EQ(s.vdevicesPort, 9000);
    EXPECT_TRUE(s.soundDisable);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.window, "");
    EXPECT_EQ(s.simServer, "");
    EXPECT_EQ(s.zelpAllow, "");
    EXPECT_FALSE(s.webEnable);
    EXPECT_EQ(s.webPort, 8093);
    EXPECT_EQ(s.webAllow, "");
    EXPECT_FALSE(s.webReadonly);
    EXPECT_TRUE(s.deviceLines.empty());
    EXPECT_TRUE(s.sounds.empty());
}

// Two kinds of value appear here. Most lose their blanks and become upper-case, so "Main cockpit
// 2" is read as "MAINCOCKPIT2". CONFIG_FILE, WINDOW and SIMSERVER keep case and blanks, even the
// blank right after the equals sign, and CONFIG_FILE also turns backslashes into slashes. A NAME
// also loses its "#" characters and is cut at 14, so the 17 letters A to Q end at N.
TEST(Settings, NormalisationOfKeysAndValues) {
    struct Case {
        const char* line;
        std::function<bool(const Settings&)> holds;
    };
    // The line without an equals sign has a check that always holds; what it tests is that parseOk
    // still gets a successful read. Numbers outside the range of VOLUME are pulled to the nearest
    // limit, 250 to 100 and -5 to 0, instead of failing the read.
    const Case cases[] = {
        {"config_file = My Scripts\\Panel A.txt",
         [](const Settings& s) { return s.configFile == " My Scripts/Panel A.txt"; }},
        {"Name = Main cockpit 2", [](const Settings& s) { return s.name == "MAINCOCKPIT2"; }},
        {"NAME=ABCDEFGHIJKLMNOPQ", [](const Settings& s) { return s.name == "ABCDEFGHIJKLMN"; }},
        {"NAME=A#B#C", [](const Settings& s) { return s.name == "ABC"; }},
        {"minimized = yes", [](const Settings& s) { return s.minimized; }},
        {"MINIMIZED=1", [](const Settings& s) { return !s.minimized; }},
        {"MINIMIZED=YES!", [](const Settings& s) { return !s.minimized; }},
        {"Sound_Disable = no", [](const Settings& s) { return !s.soundDisable; }},
        {"T O G G L E_DELAY = 3", [](const Settings& s) { return s.toggleDelay == 3; }},
        {"VOLUME=250", [](const Settings& s) { return s.volume == 100; }},
        {"VOLUME=-5", [](const Settings& s) { return s.volume == 0; }},
        {"window = Flight Sim Window",
         [](const Settings& s) { return s.window == " Flight Sim Window"; }},
        {"monitor_port = 8299", [](const Settings& s) { return s.monitorPort == 8299; }},
        {"ZELPclient0_host = 127.0.0.1",
         [](const Settings& s) { return s.zelpClient0Host == "127.0.0.1"; }},
        {"vdevices_host = master-pc",
         [](const Settings& s) { return s.vdevicesHost == "MASTER-PC"; }},
        {"ZELP_PORT=9001", [](const Settings& s) { return s.zelpPort == 9001; }},
        {"a line without an equals sign", [](const Settings&) { return true; }},
        {"simserver = /tmp/Sim Socket",
         [](const Settings& s) { return s.simServer == " /tmp/Sim Socket"; }},
        {"web_enable = yes", [](const Settings& s) { return s.webEnable; }},
        {"WEB_PORT=9093", [](const Settings& s) { return s.webPort == 9093; }},
        {"Web_Allow = 127.0.0.1, 192.168.1.0/24",
         [](const Settings& s) { return s.webAllow == "127.0.0.1,192.168.1.0/24"; }},
        {"WEB_READONLY=YES", [](const Settings& s) { return s.webReadonly; }},
    };
    for (const Case& c : cases) {
        // The case's line goes after the required keys, so ZELP_PORT=9001 replaces the 8092
        // already read.
        Settings s = parseOk(kRequired + c.line + "\n");
        EXPECT_TRUE(c.holds(s)) << c.line;
    }
}

TEST(Settings, LastLineOfAKeyWinsAndCrLfIsAccepted) {
    Settings s = parseOk(kRequired + "NAME=FIRST\r\nNAME=SECOND\r\nCONFIG_FILE=a.txt\r\n");
    EXPECT_EQ(s.name, "SECOND");
    // CONFIG_FILE keeps its value nearly untouched, so a carriage return left on the line would
    // show up here.
    EXPECT_EQ(s.configFile, "a.txt");
}

TEST(Settings, KeysWithoutDefaultKeepThePreviousValue) {
    Settings previous;
    previous.zelpTimeout = 4000;
    previous.canbusHost = "127.0.0.1";
    previous.canbusNet = 10;
    previous.name = "OLD";
    // The required lines name neither ZELP_TIMEOUT, CANBUS_HOST nor CANBUS_NET, so the three
    // values can only come from previous.
    Settings s = parseOk(kRequired, previous);
    EXPECT_EQ(s.zelpTimeout, 4000);
    EXPECT_EQ(s.canbusHost, "127.0.0.1");
    EXPECT_EQ(s.canbusNet, 10);
    EXPECT_EQ(s.name, "MAIN SYSTEM");  // keys with a default take it again
}

// The order of the lines matters. Sound is off until SOUND_DISABLE=NO is read, so early.wav is
// dropped without an error and takes no number; engine.ogg becomes sound 1. A leading "*" sets
// looping and is not part of the file name, and the three fields after the name are frequency,
// volume and pan.
TEST(Settings, SoundLinesCountOnlyWhileSoundIsOn) {
    Settings s = parseOk(kRequired +
                         "SOUND=early.wav\n"
                         "VOLUME=40\n"
                         "SOUND_DISABLE=NO\n"
                         "SOUND=*engine.ogg,44100,80,-20\n"
                         "VOLUME=90\n"
                         "sound = click.wav\n");
    ASSERT_EQ(s.sounds.size(), 2u);
    EXPECT_EQ(s.sounds[0].number, 1);
    EXPECT_EQ(s.sounds[0].file, "ENGINE.OGG");
    EXPECT_TRUE(s.sounds[0].looping);
    EXPECT_TRUE(s.sounds[0].hasAttributes);
    EXPECT_EQ(s.sounds[0].frequency, 44100);
    EXPECT_EQ(s.sounds[0].volume, 80);
    EXPECT_EQ(s.sounds[0].pan, -20);
    EXPECT_EQ(s.sounds[1].number, 2);
    EXPECT_EQ(s.sounds[1].file, "CLICK.WAV");
    EXPECT_FALSE(s.sounds[1].hasAttributes);
    EXPECT_EQ(s.soundStartVolume, 40);  // VOLUME as read when the first sound came
    EXPECT_EQ(s.volume, 90);
}

// Valid numbers run from 1 to 400. A number outside that range, or one that isn't a number such as
// X1, is skipped and the read still succeeds. The last line has 20 letters and keeps the first 15,
// A to O.
TEST(Settings, KeySequences) {
    Settings s = parseOk(kRequired +
                         "#12 = \\E/G\\C\n"
                         "#012=AB\n"
                         "#7=<a<b\n"
                         "#400=X\n"
                         "#0=ignored\n"
                         "#401=ignored\n"
                         "#X1=ignored\n"
                         "#5=ABCDEFGHIJKLMNOPQRST\n");
    EXPECT_EQ(s.keySequences[12], "AB");  // #12 and #012 are the same key; the last wins
    EXPECT_EQ(s.keySequences[7], "<A<B");
    EXPECT_EQ(s.keySequences[400], "X");
    EXPECT_EQ(s.keySequences[5], "ABCDEFGHIJKLMNO");
    // Slot 0 exists, so a key number can be used directly as the index, but no line can fill it.
    EXPECT_EQ(s.keySequences[0], "");
}

// A key sequence is cut at 15 characters, a character of UTF-8 counting once ("é" is two bytes),
// and only ASCII letters are made upper-case.
TEST(Settings, KeySequencesInUtf8) {
    const std::string e = "\xc3\xa9";         // é
    const std::string euro = "\xe2\x82\xac";  // €
    std::string fourteen;
    // Even turns add the three-byte euro sign and odd turns the two-byte é: 14 characters in 35
    // bytes. The "a" that follows is the 15th character and stays, the "b" is the 16th and goes; a
    // cut that counted bytes would fall inside this run.
    for (int i = 0; i < 14; ++i)
        fourteen += i % 2 ? e : euro;
    Settings s = parseOk(kRequired + "#1=" + fourteen + "ab\n#2=<a" + e + "\n");
    EXPECT_EQ(s.keySequences[1], fourteen + "A");
    EXPECT_EQ(s.keySequences[2], "<A" + e);
}

// MASTER spells out index, type, modules and device number. The USB keys take two fields, and the
// key itself fixes the type, 90 for USBSTEPPER and 999 for USBANALOGIC. ZELCARD_DISABLE=YES acts
// only on lines below it, so the three lines accepted earlier stay.
TEST(Settings, DeviceLines) {
    Settings s = parseOk(kRequired +
                         "MASTER = 1, 4, 1, 17\n"
                         "USBSTEPPER=2,3\n"
                         "USBANALOGIC=3,0\n"
                         "USBDCMOTOR=128,1\n"  // IDX out of range: ignored
                         "ZELCARD_DISABLE=YES\n"
                         "USBKEYS=4,1\n");  // card layer off: not accepted
    ASSERT_EQ(s.deviceLines.size(), 3u);
    EXPECT_EQ(s.deviceLines[0].idx, 1);
    EXPECT_EQ(s.deviceLines[0].deviceType, 4);
    EXPECT_EQ(s.deviceLines[0].modules, 1);
    EXPECT_EQ(s.deviceLines[0].deviceNumber, 17);
    EXPECT_EQ(s.deviceLines[1].deviceType, 90);
    EXPECT_EQ(s.deviceLines[1].modules, 1);
    EXPECT_EQ(s.deviceLines[1].deviceNumber, 3);
    EXPECT_EQ(s.deviceLines[2].deviceType, 999);
    // Lines count from 1 over the whole text: five required lines, then MASTER on 6, USBSTEPPER on
    // 7 and USBANALOGIC on 8.
    EXPECT_EQ(s.deviceLines[2].lineNumber, 8);
}

TEST(Settings, ErrorsNameFileLineAndKey) {
    struct Case {
        std::string text;
        std::vector<std::string> inMessage;
    };
    const std::string noPort =
        "ZELPCLIENT0_PORT=1\nZELPCLIENT1_PORT=2\nCANBUS_RPORT=3\nCANBUS_DISABLE=YES\n";
    // A missing key has no line to name, so those cases look for the key and "missing" only.
    // Values are quoted as normalised, abc as "ABC", with control characters written as escapes. A
    // bad later line fails the read even when an earlier line gave the same key a good value. The
    // SOUND case must switch sound on first, or its line would be passed over instead of checked.
    const Case cases[] = {
        {noPort, {"kivo.ini", "ZELP_PORT", "missing"}},
        {noPort + "ZELP_PORT=abc\n", {"kivo.ini", "line 5", "ZELP_PORT", "\"ABC\""}},
        {noPort + "ZELP_PORT=70000\n", {"line 5", "ZELP_PORT", "port"}},
        {noPort + "ZELP_PORT=\n", {"line 5", "ZELP_PORT"}},
        {noPort + "ZELP_PORT=0\n", {"kivo.ini", "line 5", "ZELP_PORT", "\"0\"", "listen"}},
        {kRequired + "ZELP_TIMEOUT=-5\n", {"kivo.ini", "line 6", "ZELP_TIMEOUT", "\"-5\""}},
        {kRequired + "ZELP_PORT=\x1b[2J\n", {"line 6", "\"\\x1B[2J\""}},
        {"ZELP_PORT=1\nZELPCLIENT0_PORT=1\nZELPCLIENT1_PORT=2\nCANBUS_RPORT=3\n",
         {"CANBUS_NET", "missing"}},
        {kRequired + "DIVISOR_AD=1.5\n", {"line 6", "DIVISOR_AD"}},
        {kRequired + "MASTER=1,4,X,0\n", {"line 6", "MASTER", "field 3"}},
        {kRequired + "USBRELAYS=1\n", {"line 6", "USBRELAYS"}},
        {kRequired + "SOUND_DISABLE=NO\nSOUND=a.wav,1,2\n", {"line 7", "SOUND"}},
    };
    for (const Case& c : cases) {
        Settings s;
        SettingsReadResult r = parseSettings(c.text, "kivo.ini", {}, s);
        EXPECT_FALSE(r.ok) << c.text;
        // Each part is searched for on its own, so the wording and order of the message may change
        // as long as the parts remain.
        for (const std::string& part : c.inMessage) {
            EXPECT_NE(r.error.find(part), std::string::npos) << r.error << " lacks " << part;
        }
    }
}

// The counterpart is the CANBUS_NET case in ErrorsNameFileLineAndKey, where the text has no
// CANBUS_DISABLE=YES and the read fails.
TEST(Settings, BusNetIsNotRequiredWhileTheBusIsOff) {
    Settings s = parseOk(kRequired);
    EXPECT_TRUE(s.canbusDisable);
}

TEST(Settings, FileErrorsAndLocation) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "kivo_settings_test";
    fs::create_directories(dir);
    Settings s;
    SettingsReadResult r = readSettingsFile((dir / "missing.ini").string(), {}, s);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing.ini"), std::string::npos);

    const fs::path named = dir / "my settings.ini";
    // The unnamed stream closes at the end of this statement, which puts the text on disk before
    // the file is read below.
    std::ofstream(named) << kRequired;
    // The arguments joined with single blanks name an existing file.
    EXPECT_EQ(locateSettingsFile({(dir / "my").string(), "settings.ini"}, "/prog"), named.string());
    // A named file that does not exist is still the one named: reading it says so.
    EXPECT_EQ(locateSettingsFile({(dir / "nothing.ini").string()}, "/prog"),
              (dir / "nothing.ini").string());
    EXPECT_EQ(locateSettingsFile({}, "/prog"), "/prog/kivo.ini");
    EXPECT_TRUE(readSettingsFile(named.string(), {}, s).ok);
    // A named pipe is not opened (the open would wait for a writer).
    const fs::path pipe = dir / "pipe.ini";
    // Without the pipe the next read would fail merely because the file is missing, so the test
    // stops here if it can't be made.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    r = readSettingsFile(pipe.string(), {}, s);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
    // The pipe has to go too, since mkfifo fails on a path that already exists and the folder name
    // is the same on every run.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kivo
