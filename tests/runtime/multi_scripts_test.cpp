// Multiple scripts on real files in a temporary folder: the VAR line scan, the IDX rewrite, the
// prepared group lines, and the folders, the device table, kivo.lst and the CONFIG_FILE rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/multi_scripts.h"
#include "runtime/script_lines.h"
#include "runtime/settings.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Each row is scanned once and the results are compared field by field. A row without a usable
// device expects idx 0, and its empty digits string is never compared, because the check on the
// digits runs only where hasDevice is true.
TEST(ScriptLines, ScanFindsTheCardLinkAndTheDigitsOfItsDevice) {
    struct Case {
        std::string line;
        bool isVar;
        int kind;  // scriptDeviceKind of the link, -1 none
        bool hasDevice;
        int idx;
        std::string digits;
    };
    // The rows fix what the scan accepts. Keywords match in either case, and parentheses separate
    // as well as commas do. Text after the comment marker does not count, so "Device 9" behind it
    // gives no device. "Device X" has no digits and gives none either. VARIABLE is not VAR, yet
    // its link and device are still read, so callers have to look at isVar themselves. USB_DCMOTOR
    // maps to kind -1 although its device digits are found.
    const Case cases[] = {
        {"Var 0001, name SW, Link ZELCARD_SW, Input 12, Device 5 // sw", true, 0, true, 5, "5"},
        {"  var(0002) link usb_servos device(12) output 1", true, 3, true, 12, "12"},
        {"\tVAR 3, Link USB_STEPPER", true, 1, false, 0, ""},
        {"Var 4, Device 7, Link USB_RELAYS", true, 4, true, 7, "7"},
        {"Var 5, Link USB_DCMOTOR, Device 2", true, -1, true, 2, "2"},
        {"Var 6, Link FSUIPC_IN, Offset $0BC0", true, -1, false, 0, ""},
        {"Var 7, Link ZELCARD_OUT // Device 9", true, 0, false, 0, ""},
        {"VARIABLE 8, Link ZELCARD_OUT, Device 1", false, 0, true, 1, "1"},
        {"// Var 9, Link ZELCARD_OUT, Device 1", false, -1, false, 0, ""},
        {"Var 10, Link USB_ANALOGIC, Device X", true, 6, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ScriptLineScan s = scanScriptLine(c.line);
        EXPECT_EQ(s.isVar, c.isVar);
        // The scan yields its own link kind, and scriptDeviceKind maps it to the kind of card.
        // ZELCARD_SW and ZELCARD_OUT both come out as 0, so inputs and outputs of one card can
        // share a row of the device table.
        EXPECT_EQ(scriptDeviceKind(s.linkKind), c.kind);
        EXPECT_EQ(s.hasDevice, c.hasDevice);
        EXPECT_EQ(s.idx, c.idx);
        if (c.hasDevice) {
            // Position and length refer to the line exactly as it was passed in, and they cover
            // the digits alone. For "device(12)" that is the two characters "12", without the
            // parentheses.
            EXPECT_EQ(c.line.substr(s.idxPosition, s.idxLength), c.digits);
        }
    }
}

// An existing number is replaced over its whole old length: "Device 125" with 7 becomes "Device
// 7", not "Device 725". A line without a device gets ", device 3" at its end or in front of the
// comment. The blank before the comment stays where it was, which is why the first result reads
// "12 , device 3 // sw".
TEST(ScriptLines, IdxIsReplacedOrAddedBeforeTheComment) {
    const struct {
        std::string line;
        int idx;
        std::string expected;
    } cases[] = {
        {"Var 1, Link ZELCARD_SW, Input 12 // sw", 3,
         "Var 1, Link ZELCARD_SW, Input 12 , device 3 // sw"},
        {"Var 1, Link ZELCARD_SW, Input 12", 3, "Var 1, Link ZELCARD_SW, Input 12, device 3"},
        {"Var 1, Link ZELCARD_SW, Device 5, Input 12", 12,
         "Var 1, Link ZELCARD_SW, Device 12, Input 12"},
        {"Var 1, Link ZELCARD_SW, Device 125 // x", 7, "Var 1, Link ZELCARD_SW, Device 7 // x"},
    };
    for (const auto& c : cases) {
        // The scan has to come from the very line that is rewritten, since the replacement relies
        // on the position and length found in it.
        EXPECT_EQ(withLineIdx(c.line, scanScriptLine(c.line), c.idx), c.expected);
    }
}

// The script's number goes in front of each name, both where it is declared and where it is
// referenced after an ampersand. Both places must cut long names alike, or a reference would no
// longer match its declaration: with the prefix 12, twelve characters remain, 14 in all. The
// marker holds the first 21 characters of the file name in their own case, so
// "overhead_panel_left.txt" ends in ".t". Code is put in upper case, and the three blanks before
// the gear lever comment shrink to one.
TEST(ScriptLines, PreparedLinesPrefixNamesAndMarkCardLinesWithTheScript) {
    const struct {
        std::string line;
        int n;
        std::string expected;
    } cases[] = {
        // Declarations and references of the same name in two scripts become distinct.
        {"Var 0001, name Engine, Link FSUIPC_IN, Offset $0898, Length 2", 0,
         "VAR 0001, NAME 0ENGINE, LINK FSUIPC_IN, OFFSET $0898, LENGTH 2"},
        {"Var 0001, name ENGINE", 1, "VAR 0001, NAME 1ENGINE"},
        {"  &ENGINE = &RPM + 1 // keep &THIS", 1, "  &1ENGINE = &1RPM + 1 // KEEP &THIS"},
        {"  CALL &Chime", 0, "  CALL &0CHIME"},
        // A 14-character name in script 12 keeps its first 12 characters after the prefix.
        {"Var 0002, name ABCDEFGHIJKLMN", 12, "VAR 0002, NAME 12ABCDEFGHIJKL"},
        {"  IF &ABCDEFGHIJKLMN = 1", 12, "  IF &12ABCDEFGHIJKL = 1"},
        // Card links carry the script's name in their comment.
        {"Var 3, name SW, Link ZELCARD_SW, Input 12   // gear lever", 2,
         "VAR 3, NAME 2SW, LINK ZELCARD_SW, INPUT 12 // #SC#overhead_panel_left.t#GEAR LEVER"},
        {"Var 4, name SERVO, Link USB_SERVOS, Device 1", 0,
         "VAR 4, NAME 0SERVO, LINK USB_SERVOS, DEVICE 1 // #SC#overhead_panel_left.t#"},
        {"Var 5, name MOTOR, Link USB_DCMOTOR // stays", 0,
         "VAR 5, NAME 0MOTOR, LINK USB_DCMOTOR // STAYS"},
        // Comment lines stay as they are.
        {"   // a comment with &NAME and lower case", 3,
         "   // a comment with &NAME and lower case"},
        {"}", 0, "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preparedGroupLine(c.line, c.n, "overhead_panel_left.txt"), c.expected) << c.line;
    }
}

// The other keys a start needs.
const std::string kRest =
    "ZELPCLIENT0_PORT=1\r\nZELPCLIENT1_PORT=2\r\nCANBUS_RPORT=3\r\nCANBUS_DISABLE=YES\r\n";

// Each test works in a temporary folder of its own that holds at first just kivo.ini. The scripts,
// the working copies in Temp and the prepared files in Loaded appear below KIVO_Scripts as a test
// goes on.
class MultiScriptsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is in lower case with blanks around the equals sign and stands between other
        // lines. A rewrite thus has to find it in that form and leave its neighbours and their
        // CRLF ends alone.
        ini = dir.write("kivo.ini", "ZELP_PORT=8092\r\nconfig_file = old.ssi\r\n" + kRest);
    }
    // Binary mode keeps line ends and a missing last newline exactly as given. The stream is a
    // temporary, so the file is closed, and its text written out, before the next statement reads
    // it.
    void script(const std::string& name, const std::string& text) {
        fs::create_directories(dir.path() / "KIVO_Scripts");
        std::ofstream(dir.path() / "KIVO_Scripts" / name, std::ios::binary) << text;
    }
    // The rows are compared as displayed text, which checks their order and column layout along
    // with their content.
    std::vector<std::string> deviceLines(const MultiScripts& m) {
        std::vector<std::string> out;
        for (const ScriptDevice& d : m.devices())
            out.push_back(MultiScripts::deviceLine(d));
        return out;
    }
    // Returns the working copy, which load creates, changeIdx rewrites and unload deletes. The
    // script of the same name directly in KIVO_Scripts is the original.
    std::string copy(const std::string& name) {
        return fileText(dir.path() / "KIVO_Scripts" / "Temp" / name);
    }
    TempDir dir;
    std::string ini;
    std::string error;
};

// Missing folders are no error for open; only loading a script by name fails. Both save actions
// report success with nothing loaded, so success does not prove that a file was written. The
// checks therefore look at the files themselves.
TEST_F(MultiScriptsFiles, MissingFoldersGiveEmptyListsAndNothingToSave) {
    MultiScripts m(ini);
    m.open();
    EXPECT_TRUE(m.available().empty());
    EXPECT_TRUE(m.loaded().empty());
    EXPECT_TRUE(m.devices().empty());
    EXPECT_FALSE(m.load("panel.txt", error));
    EXPECT_NE(error.find("No script panel.txt in"), std::string::npos) << error;
    // "Single Script" and "Save && Exit" with nothing loaded change nothing.
    const std::string before = fileText(ini);
    EXPECT_TRUE(m.singleScript(error)) << error;
    EXPECT_TRUE(m.saveGroup(error)) << error;
    EXPECT_EQ(fileText(ini), before);
    EXPECT_FALSE(fs::exists(ini + ".bak"));
    EXPECT_FALSE(fs::exists(m.listFile()));
}

TEST_F(MultiScriptsFiles, LoadUnloadMarkTheScriptsAndBuildTheDeviceTable) {
    script("b_overhead.txt",
           "// overhead\n"
           "Var 0001, name SW, Link ZELCARD_SW, Input 12\n"
           "Var 0002, name LAMP, Link ZELCARD_OUT, Output 40, Device 0\n"
           "Var 0003, name GAUGE, Link USB_SERVOS, Output 1, Device 2\n"
           "Var 0004, name GAUGE2, Link USB_SERVOS, Output 2, Device 2\n");
    script("a_motors.txt", "Var 0001, name M1, Link USB_DCMOTOR, Output 1, Device 4\n");
    script("notes.md", "not a script\n");
    MultiScripts m(ini);
    m.open();
    // Only the two .txt files are listed, sorted by name and not by when they were written. The
    // indexes 0 for a_motors.txt and 1 for b_overhead.txt used below depend on that order.
    ASSERT_EQ(m.available().size(), 2u);
    EXPECT_EQ(MultiScripts::availableLine(m.available()[0]), "[ ]a_motors.txt");

    ASSERT_TRUE(m.load("b_overhead.txt", error)) << error;
    ASSERT_TRUE(m.load("a_motors.txt", error)) << error;
    EXPECT_EQ(MultiScripts::availableLine(m.available()[1]), "[*]b_overhead.txt");
    // The loaded list is sorted by name too, although b_overhead.txt was loaded first. This order
    // matters later, because the position in the list becomes the prefix of a script's names.
    EXPECT_EQ(m.loaded(), (std::vector<std::string>{"a_motors.txt", "b_overhead.txt"}));
    // The DC motor script shows no row; the card links without DEVICE count as IDX 0.
    EXPECT_EQ(deviceLines(m), (std::vector<std::string>{
                                  "b_overhead.txt         Master    0",
                                  "b_overhead.txt         Servos    2",
                              }));
    ASSERT_EQ(m.devices()[0].lines.size(), 2u);
    EXPECT_EQ(m.devices()[0].lines[0].lineNumber, 2);
    // The implied 0 stays distinguishable from a written one. An IDX change has to add a device to
    // this line, while in the LAMP line it has digits to replace.
    EXPECT_FALSE(m.devices()[0].lines[0].hasDevice);
    EXPECT_EQ(m.devices()[1].lines.size(), 2u);

    // Loading again keeps the working copy (its IDX changes are not lost).
    ASSERT_TRUE(m.changeIdx("b_overhead.txt", 3, 2, 9, error)) << error;
    ASSERT_TRUE(m.load("b_overhead.txt", error));
    EXPECT_NE(copy("b_overhead.txt").find("Device 9"), std::string::npos);

    // Unloading deletes the copy, and the change to IDX 9 goes with it. a_motors.txt is still
    // loaded at this point, but its DC motor line gives no row, so the device table ends up empty.
    ASSERT_TRUE(m.unload("b_overhead.txt", error)) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "KIVO_Scripts" / "Temp" / "b_overhead.txt"));
    EXPECT_EQ(MultiScripts::availableLine(m.available()[1]), "[ ]b_overhead.txt");
    EXPECT_TRUE(m.devices().empty());
    EXPECT_FALSE(m.unload("b_overhead.txt", error));

    // Names that would leave the folder are refused.
    for (const char* bad : {"../kivo.ini", "..", "sub/x.txt", "a\\b.txt", ""}) {
        // All three calls take a file name from outside and each has to refuse it by itself. The
        // list covers parent folders, a subfolder, a backslash and the empty name.
        EXPECT_FALSE(m.load(bad, error)) << bad;
        EXPECT_FALSE(m.unload(bad, error)) << bad;
        EXPECT_FALSE(m.changeIdx(bad, 0, 0, 1, error)) << bad;
    }
}

TEST_F(MultiScriptsFiles, IdxChangesRewriteTheCopyWithoutStrayDigits) {
    // The last line has no line end and the others end in CRLF. Both must come through the
    // rewrites unchanged, as the exact comparison below shows.
    script("panel.txt",
           "Var 0001, name SW, Link ZELCARD_SW, Input 12 // switch\r\n"
           "Var 0002, name LAMP, Link ZELCARD_OUT, Output 40, Device 5\r\n"
           "Var 0003, name LAMP2, Link ZELCARD_OUT, Output 41, Device 5");
    MultiScripts m(ini);
    m.open();
    ASSERT_TRUE(m.load("panel.txt", error));
    // The arguments after the name are the kind of card, its present IDX and the new one. SW has
    // no device and is addressed as IDX 0, so this call adds one. The next two calls take both
    // lamp lines from 5 to 12 and on to 7, so the number grows to two digits and shrinks again.
    // The positions must be scanned anew after each rewrite, or a digit of the 12 would stay
    // behind.
    ASSERT_TRUE(m.changeIdx("panel.txt", 0, 0, 3, error)) << error;
    ASSERT_TRUE(m.changeIdx("panel.txt", 0, 5, 12, error)) << error;
    ASSERT_TRUE(m.changeIdx("panel.txt", 0, 12, 7, error)) << error;
    EXPECT_EQ(copy("panel.txt"),
              "Var 0001, name SW, Link ZELCARD_SW, Input 12 , device 3 // switch\r\n"
              "Var 0002, name LAMP, Link ZELCARD_OUT, Output 40, Device 7\r\n"
              "Var 0003, name LAMP2, Link ZELCARD_OUT, Output 41, Device 7");
    ASSERT_EQ(m.devices().size(), 2u);
    EXPECT_EQ(m.devices()[1].idx, 7);
    // The stored length follows the text: one digit for 7, after two digits for 12.
    EXPECT_EQ(m.devices()[1].lines[0].idxLength, 1u);
    // Rows merge when they come to use the same card; the original stays untouched.
    ASSERT_TRUE(m.changeIdx("panel.txt", 0, 3, 7, error));
    ASSERT_EQ(m.devices().size(), 1u);
    EXPECT_EQ(m.devices()[0].lines.size(), 3u);
    // The originals spell the word "Device", so a lower-case "device" could come only from an
    // entry that changeIdx added to the wrong file.
    EXPECT_EQ(fileText(dir.path() / "KIVO_Scripts" / "panel.txt").find("device"),
              std::string::npos);

    // An IDX of 256 is refused although the row exists. The call after it fails for another
    // reason: the kind 1 is a Stepper card, and the script has none.
    EXPECT_FALSE(m.changeIdx("panel.txt", 0, 7, 256, error));
    EXPECT_FALSE(m.changeIdx("panel.txt", 1, 7, 8, error));
    EXPECT_NE(error.find("No line of panel.txt uses a Stepper card with IDX 7"), std::string::npos)
        << error;
}

TEST_F(MultiScriptsFiles, SaveWritesThePreparedGroupTheListAndConfigFileWithBackups) {
    // Both scripts declare ENGINE. a.txt is first in the loaded list and b.txt second, so the
    // names become 0ENGINE and 1ENGINE and no longer collide when the group runs together.
    script("a.txt", "Var 0001, name ENGINE, Link ZELCARD_SW, Input 1\n{\n  &ENGINE = 1\n}\n");
    script("b.txt", "Var 0001, name ENGINE\n");
    fs::create_directories(dir.path() / "KIVO_Scripts" / "Loaded");
    dir.write("KIVO_Scripts/Loaded/stale.txt", "old");
    dir.write("kivo.lst", "old list\n");
    MultiScripts m(ini);
    m.open();
    ASSERT_TRUE(m.load("a.txt", error));
    ASSERT_TRUE(m.load("b.txt", error));
    ASSERT_TRUE(m.saveGroup(error)) << error;

    const fs::path loaded = dir.path() / "KIVO_Scripts" / "Loaded";
    // A file left from an earlier group has to go, so that Loaded holds the present group alone.
    EXPECT_FALSE(fs::exists(loaded / "stale.txt"));
    EXPECT_EQ(
        fileText(loaded / "a.txt"),
        "VAR 0001, NAME 0ENGINE, LINK ZELCARD_SW, INPUT 1 // #SC#a.txt#\n{\n  &0ENGINE = 1\n}\n");
    EXPECT_EQ(fileText(loaded / "b.txt"), "VAR 0001, NAME 1ENGINE\n");
    // The entries of the list are relative paths in the order of the prefixes, whereas CONFIG_FILE
    // below gets the list's path including the folder of kivo.ini.
    EXPECT_EQ(fileText(m.listFile()), "./KIVO_Scripts/Loaded/a.txt\n./KIVO_Scripts/Loaded/b.txt\n");
    EXPECT_EQ(fileText(m.listFile().string() + ".bak"), "old list\n");
    const std::string folder = fs::path(ini).parent_path().string();
    // The key is replaced in its place and written in upper case without blanks. The lines around
    // it and the CRLF ends stay, and the backup has the old text byte for byte.
    EXPECT_EQ(fileText(ini), "ZELP_PORT=8092\r\nCONFIG_FILE=" + folder + "/kivo.lst\r\n" + kRest);
    EXPECT_EQ(fileText(ini + ".bak"), "ZELP_PORT=8092\r\nconfig_file = old.ssi\r\n" + kRest);
    // The runtime reads the new script name.
    Settings s;
    ASSERT_TRUE(readSettingsFile(ini, {}, s).ok);
    EXPECT_EQ(s.configFile, folder + "/kivo.lst");

    // Going back to a single script names kivo.ssi beside kivo.ini. It does not bring back
    // old.ssi, the value from before the group was saved.
    ASSERT_TRUE(m.singleScript(error)) << error;
    ASSERT_TRUE(readSettingsFile(ini, {}, s).ok);
    EXPECT_EQ(s.configFile, folder + "/kivo.ssi");
}

// A save writes the prepared files first, then the list, and kivo.ini last. A failure at one step
// leaves the files of the later steps as they were, and the error names the path that stood in the
// way.
TEST_F(MultiScriptsFiles, FailuresLeaveThePreviousFilesAndSayWhich) {
    script("a.txt", "Var 0001, name A\n");
    dir.write("kivo.lst", "old list\n");
    MultiScripts m(ini);
    m.open();
    ASSERT_TRUE(m.load("a.txt", error));
    const std::string before = fileText(ini);

    // "Loaded" cannot be a folder: nothing beyond it is written.
    dir.write("KIVO_Scripts/Loaded", "a file in the way");
    EXPECT_FALSE(m.saveGroup(error));
    EXPECT_NE(error.find("KIVO_Scripts/Loaded"), std::string::npos) << error;
    EXPECT_EQ(fileText(m.listFile()), "old list\n");
    EXPECT_EQ(fileText(ini), before);
    fs::remove(dir.path() / "KIVO_Scripts" / "Loaded");

    // kivo.ini cannot be replaced: the list is new, the settings file stays as it was.
    const std::string held = ini + ".bak";
    // A folder with something in it stands where the backup has to go, and a plain file cannot
    // replace it. Without its backup, kivo.ini must not be changed.
    fs::create_directories(held + "/x");
    EXPECT_FALSE(m.saveGroup(error));
    EXPECT_NE(error.find("kivo.ini.bak"), std::string::npos) << error;
    EXPECT_EQ(fileText(ini), before);

    // Entries of the copies' folder that are no readable files are no loaded scripts; with none
    // loaded, the group the runtime runs stays whole.
    fs::remove_all(held);
    ASSERT_TRUE(m.saveGroup(error)) << error;
    // The copy is removed behind the object's back. The dangling link and the folder that take the
    // names b.txt and c.txt must not pass for scripts when open reads Temp again.
    fs::remove(dir.path() / "KIVO_Scripts" / "Temp" / "a.txt");
    fs::create_symlink(dir.path() / "missing.txt", dir.path() / "KIVO_Scripts" / "Temp" / "b.txt");
    fs::create_directories(dir.path() / "KIVO_Scripts" / "Temp" / "c.txt");
    m.open();
    EXPECT_TRUE(m.loaded().empty());
    // An empty group counts as nothing to save. If it were written like any other, Loaded would be
    // emptied and the list would name no script.
    ASSERT_TRUE(m.saveGroup(error)) << error;
    EXPECT_TRUE(fs::exists(dir.path() / "KIVO_Scripts" / "Loaded" / "a.txt"));
    EXPECT_EQ(fileText(m.listFile()), "./KIVO_Scripts/Loaded/a.txt\n");
}

TEST_F(MultiScriptsFiles, ALinkInTheCopiesFolderIsReplacedNotFollowed) {
    script("a.txt", "Var 0001, name A, Link ZELCARD_OUT, Output 11\n");
    const std::string line = "Var 0001, name A, Link ZELCARD_OUT, Output 11\n";
    const std::string outside = dir.write("outside.txt", line);
    fs::create_directories(dir.path() / "KIVO_Scripts" / "Temp");
    fs::create_symlink(outside, dir.path() / "KIVO_Scripts" / "Temp" / "a.txt");
    MultiScripts m(ini);
    m.open();
    // Unlike a dangling link, this one leads to a readable file and therefore counts as a loaded
    // script.
    ASSERT_EQ(m.loaded().size(), 1u);
    // The new text has to become a regular file in place of the link. Writing through the link
    // would change outside.txt, which lies beyond the folder of the copies.
    ASSERT_TRUE(m.changeIdx("a.txt", 0, 0, 4, error)) << error;
    EXPECT_EQ(fileText(outside), line);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "KIVO_Scripts" / "Temp" / "a.txt"));
}

TEST_F(MultiScriptsFiles, AScriptWithATenMegabyteLineIsCopiedAndPreparedWhole) {
    std::string big = "Var 0001, name BIG, Link ZELCARD_OUT, Output 11 // ";
    big.append(10 * 1024 * 1024, 'x');
    // The short second line shows that reading goes on correctly after the long one, and that its
    // name still gets the prefix.
    script("big.txt", big + "\nVar 0002, name NEXT\n");
    MultiScripts m(ini);
    m.open();
    ASSERT_TRUE(m.load("big.txt", error)) << error;
    ASSERT_EQ(m.devices().size(), 1u);
    ASSERT_TRUE(m.saveGroup(error)) << error;
    const std::string prepared = fileText(dir.path() / "KIVO_Scripts" / "Loaded" / "big.txt");
    const std::string head = "VAR 0001, NAME 0BIG, LINK ZELCARD_OUT, OUTPUT 11 // #SC#big.txt#";
    const std::string tail = "\nVAR 0002, NAME 0NEXT\n";
    // The total length together with both ends shows that nothing of the 10,485,760 characters was
    // cut off. The marker adds to the line and takes no room from the comment.
    ASSERT_EQ(prepared.size(), head.size() + 10 * 1024 * 1024 + tail.size());
    EXPECT_EQ(prepared.substr(0, head.size()), head);
    EXPECT_EQ(prepared.substr(prepared.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kivo::test
