// The console's logic without a window: the binary form, the .con record (byte layout, round trip,
// refusals), zelpconsole.ini and the language files, the name import through the compiled-file
// codec, the filter rule, and the receive path (subscription lines, answers, values, log lines,
// the bound on a line).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/record_codec.h"
#include "tests/support/hostile_text.h"
#include "tools/console/con_file.h"
#include "tools/console/console_receiver.h"
#include "tools/console/console_settings.h"
#include "tools/console/name_import.h"

namespace kivo::console {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string sourceFile(const std::string& name) {
    std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ConsoleBinaryForm, ThirtyTwoDigitsMostSignificantFirst) {
    const std::pair<int32_t, std::string> cases[] = {
        {0, std::string(32, '0')},
        {5, std::string(29, '0') + "101"},
        {-1, std::string(32, '1')},
        {INT32_MIN, "1" + std::string(31, '0')},
        {INT32_MAX, "0" + std::string(31, '1')},
        {-2, std::string(31, '1') + "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(binaryText(value), text) << value;
    EXPECT_EQ(logLine(12, -3, "GEAR"), "12=-3 - GEAR");
}

TEST(ConsoleConfigurationFile, LayoutIsByteExactAndReadsBack) {
    ConsoleTable table;
    table.setName(0, "ZERO");
    table.setName(9999, "A_NAME_LONGER_THAN_15");
    table.setSelected(1, false);
    table.setSelected(9998, false);
    const Bytes bytes = encodeConfiguration(configurationOf(table, "cockpit-pc", 8092));

    ASSERT_EQ(bytes.size(), kConfigurationSize);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1 + 0], 1);
    EXPECT_EQ(bytes[1 + 1], 0);
    EXPECT_EQ(bytes[1 + 9998], 0);
    EXPECT_EQ(bytes[1 + 9999], 1);
    const std::size_t name0 = 10001, name9999 = 10001 + 9999 * 16;
    EXPECT_EQ(Bytes(bytes.begin() + name0, bytes.begin() + name0 + 6),
              (Bytes{4, 'Z', 'E', 'R', 'O', 0}));
    EXPECT_EQ(bytes[name9999], 15);
    EXPECT_EQ(std::string(bytes.begin() + name9999 + 1, bytes.begin() + name9999 + 16),
              "A_NAME_LONGER_T");
    EXPECT_EQ(bytes[10001 + 16], 0);  // variable 1 has no name
    EXPECT_EQ(bytes[170001], 10);
    EXPECT_EQ(std::string(bytes.begin() + 170002, bytes.begin() + 170012), "cockpit-pc");
    EXPECT_EQ(Bytes(bytes.begin() + 170052, bytes.end()), (Bytes{0x9C, 0x1F, 0, 0}));

    // Read back into another table: flags, names, host and port; a negative port survives too.
    const ConfigurationRead read = decodeConfiguration(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.config.host, "cockpit-pc");
    EXPECT_EQ(read.config.port, 8092);
    ConsoleTable other;
    other.setValue(5, 77, true);
    applyConfiguration(other, read.config);
    EXPECT_FALSE(other.row(1).selected);
    EXPECT_TRUE(other.row(2).selected);
    EXPECT_EQ(other.row(9999).name, "A_NAME_LONGER_T");
    EXPECT_EQ(other.row(5).value, 77);  // values are not part of a configuration
    // Fixed point: write, read, write gives the same bytes.
    EXPECT_EQ(encodeConfiguration(read.config), bytes);
    ConsoleConfiguration negative = read.config;
    negative.port = -2;
    EXPECT_EQ(decodeConfiguration(encodeConfiguration(negative)).config.port, -2);
}

TEST(ConsoleConfigurationFile, OtherVersionsShortFilesAndOversizedLengthsAreHandled) {
    Bytes bytes = encodeConfiguration(ConsoleConfiguration{});
    Bytes other = bytes;
    other[0] = 2;
    EXPECT_EQ(decodeConfiguration(other).status, ConfigurationRead::Status::WrongVersion);
    EXPECT_EQ(decodeConfiguration({}).status, ConfigurationRead::Status::WrongVersion);
    EXPECT_EQ(decodeConfiguration(Bytes(bytes.begin(), bytes.end() - 1)).status,
              ConfigurationRead::Status::Truncated);
    // A length byte beyond its field reads as the field's capacity; bytes after the record are
    // ignored.
    bytes[10001] = 200;
    bytes[170001] = 255;
    bytes.push_back(7);
    const ConfigurationRead read = decodeConfiguration(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.config.names[0].size(), 15u);
    EXPECT_EQ(read.config.host.size(), 50u);
}

TEST(ConsoleSettingsFile, SixLinesWithDefaultsForWhatIsMissing) {
    ConsoleSettings defaults;
    defaults.configurationPath = "/p/default.con";
    const ConsoleSettings s =
        parseSettings("2\r\n10\r\n20\r\n700\r\n900\r\n/home/me/panel.con\r\n", defaults);
    EXPECT_EQ(s.language, kEnglish);
    EXPECT_EQ((std::vector{s.top, s.left, s.height, s.width}), (std::vector{10, 20, 700, 900}));
    EXPECT_EQ(s.configurationPath, "/home/me/panel.con");
    EXPECT_EQ(parseSettings(settingsText(s), defaults).configurationPath, s.configurationPath);
    EXPECT_EQ(settingsText(s), "2\n10\n20\n700\n900\n/home/me/panel.con\n");

    const ConsoleSettings partial = parseSettings("1\nx\n30", defaults);
    EXPECT_EQ(partial.language, kSpanish);
    EXPECT_EQ(partial.top, defaults.top);
    EXPECT_EQ(partial.left, 30);
    EXPECT_EQ(partial.configurationPath, "/p/default.con");
    EXPECT_EQ(parseSettings("7\n", defaults).language, kEnglish);  // anything but 1 is English
    // No file, an empty one or a first line that is not a number: English, the default.
    EXPECT_EQ(ConsoleSettings{}.language, kEnglish);
    EXPECT_EQ(parseSettings("", defaults).language, kEnglish);
    EXPECT_EQ(parseSettings("uno\n10\n", defaults).language, kEnglish);
}

TEST(ConsoleLanguageFiles, BothHave35LinesAndTheEnglishOneIsTheBuiltInText) {
    const std::string english = sourceFile("data/zelpconsole_eng.lng");
    const std::string spanish = sourceFile("data/zelpconsole_spa.lng");
    for (const std::string* file : {&english, &spanish}) {
        EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 35);
        for (std::size_t at = 0, end; (end = file->find('\n', at)) != std::string::npos;
             at = end + 1)
            EXPECT_LE(end - at, kTextWidth);
    }
    const ConsoleTexts builtIn;
    const ConsoleTexts fromEnglish = ConsoleTexts::fromFile(english);
    const ConsoleTexts fromSpanish = ConsoleTexts::fromFile(spanish);
    for (std::size_t line = 1; line <= kTextLines; ++line) {
        EXPECT_EQ(fromEnglish[TextLine(line)], builtIn[TextLine(line)]) << "line " << line;
    }
    EXPECT_EQ(fromSpanish[kButtonConnect], "Conectar");
    EXPECT_EQ(fromSpanish[kHeaderKey], "KEY");

    // Short, long and empty lines: the file's text where it has one, else the built-in one.
    const ConsoleTexts odd = ConsoleTexts::fromFile("A\r\n\n" + std::string(100, 'x') + "\n");
    EXPECT_EQ(odd[kMenuFile], "A");
    EXPECT_EQ(odd[kMenuLanguage], "Language");
    EXPECT_EQ(odd[kMenuAbout], std::string(80, 'x'));
    EXPECT_EQ(odd[kQuestionOverwrite], builtIn[kQuestionOverwrite]);
}

FileRecord variable(int32_t nodeId, int32_t number, std::string name, std::string description) {
    FileRecord r;
    r.nodeId = nodeId;
    r.variable.number = number;
    r.variable.name = std::move(name);
    r.variable.description = std::move(description);
    return r;
}

TEST(ConsoleNameImport, NameThenDescriptionThenVAndTheLastFourDigits) {
    const struct {
        int32_t number;
        const char* name;
        const char* description;
        const char* expected;
    } cases[] = {
        {12, "GEAR", "landing gear", "GEAR"},
        {12, "", "landing gear lever position", "landing gear le"},
        {12, "", "", "V0012"},
        {-12, "", "", "V0012"},
        {9999, "", "", "V9999"},
        {12345, "", "", "V2345"},
        {-1000000, "", "", "V0000"},
        {INT32_MIN, "", "", "V3648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importedName(c.number, c.name, c.description), c.expected) << c.number;
}

TEST(ConsoleNameImport, ReadsVariableRecordsOfAPlainFileAndRefusesOthersWhole) {
    std::vector<FileRecord> recs = {variable(0, 1, "START", ""), variable(1, -12, "", "static one"),
                                    variable(2, 40, "", ""), variable(4, 12345, "", "")};
    FileRecord command;
    command.nodeId = 3;
    command.kind = 1;
    command.command.parentId = 2;
    command.command.commandKind = 1;
    recs.insert(recs.begin() + 3, command);
    recs.push_back(variable(5, 1, "AGAIN", ""));
    const Bytes file = encodeCompiledFile(recs, FileVariant::Plain);

    const NameImport import = importNames(file);
    ASSERT_TRUE(import.ok()) << import.detail;
    EXPECT_EQ(import.outOfRange, 1u);
    ConsoleTable table;
    table.setName(7, "OLD");
    applyNames(table, import);
    EXPECT_EQ(table.row(1).name, "AGAIN");  // a later record of the same number wins
    EXPECT_EQ(table.row(12).name, "static one");
    EXPECT_EQ(table.row(40).name, "V0040");
    EXPECT_EQ(table.row(7).name, "");  // the import starts from no names

    // Refused files change nothing.
    Bytes wrong = file;
    wrong[0] = 3;
    EXPECT_EQ(importNames(wrong).status, NameImport::Status::WrongVersion);
    EXPECT_EQ(importNames({}).status, NameImport::Status::WrongVersion);
    const NameImport cut = importNames(Bytes(file.begin(), file.end() - 100));
    EXPECT_EQ(cut.status, NameImport::Status::Truncated);
    EXPECT_TRUE(cut.names.empty());
    table.setName(3, "KEEP");
    applyNames(table, cut);
    EXPECT_EQ(table.row(3).name, "KEEP");
}

TEST(ConsoleFilterRule, NumberOrNameAndChangedOnly) {
    ConsoleRow row;
    row.name = "Gear_Lever";
    const struct {
        int number;
        const char* filter;
        bool changedOnly;
        bool changed;
        bool shown;
    } cases[] = {
        {120, "", false, false, true},     {120, "12", false, false, true},
        {120, "gear", false, false, true}, {120, "LEVER", false, false, true},
        {120, "99", false, false, false},  {120, "", true, false, false},
        {120, "", true, true, true},       {120, "gear", true, true, true},
        {120, "flap", true, true, false},
    };
    for (const auto& c : cases) {
        row.changed = c.changed;
        EXPECT_EQ(rowMatches(c.number, row, c.filter, c.changedOnly), c.shown)
            << c.filter << " " << c.changedOnly;
    }
}

class ConsoleReceiverTest : public ::testing::Test {
protected:
    ConsoleTable table;
    ConsoleReceiver receiver{table};
};

TEST_F(ConsoleReceiverTest, SubscribesWithOneLineOrTenLinesUnderTheServersLimit) {
    table.setValue(5, 9, false);
    table.setValue(5000, 9, false);
    std::string one = receiver.subscribe(true);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
    EXPECT_TRUE(one.starts_with("Arn.Inicio:0:1:2:"));
    EXPECT_TRUE(one.ends_with(":998:999:\r\n"));
    EXPECT_EQ(table.row(5).value, 0);
    EXPECT_EQ(table.row(5000).value, 9);  // not subscribed, not reset

    const std::string ten = receiver.subscribe(false);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = ten.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(ten.substr(at, end - at));
    ASSERT_EQ(lines.size(), 10u);
    for (int l = 0; l < 10; ++l) {
        const auto& line = lines[static_cast<std::size_t>(l)];
        EXPECT_TRUE(line.starts_with("Arn.Inicio:" + std::to_string(l * 1000) + ":"));
        EXPECT_TRUE(line.ends_with(":" + std::to_string(l * 1000 + 999) + ":"));
        EXPECT_LE(line.size(), zelp::kMaxServerLine);
    }
    EXPECT_EQ(table.row(5000).value, 0);
}

TEST_F(ConsoleReceiverTest, AnswersProbesAppliesPairsAndLogsSelectedChanges) {
    receiver.start();
    receiver.subscribe(true);
    table.setName(40, "FLAPS");
    table.setSelected(41, false);
    receiver.setLogging(true);
    // The reply to the subscription, split across segments, then changes with spaces, an
    // unknown number, a pair without its colon and a value that is no number.
    const std::string stream =
        "Arn.Vivo:\r\nArn.Resp:12=0:40=1350:\r\nArn.Resp: 40 = -1 :\r\nArn.Resp:41=5:\r\n"
        "Arn.Resp:12000=3:7=8\r\nArn.Resp:9=x:10=:\r\nArn.Fin:\r\nArn.Vivo:\r\n";
    std::string answer;
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        const auto got = receiver.receive(std::string_view(stream).substr(at, 7));
        EXPECT_FALSE(got.overflow);
        answer += got.answer;
    }
    EXPECT_EQ(answer, "Arn.Vivo:\r\nArn.Vivo:\r\n");
    EXPECT_EQ(table.row(40).value, -1);
    EXPECT_EQ(table.row(41).value, 5);
    EXPECT_EQ(table.row(7).value, 0);  // not ended by ":"
    EXPECT_EQ(table.row(10).value, 0);
    EXPECT_EQ(receiver.pairsApplied(), 5u);
    // The reply does not count as a change; what came after does.
    EXPECT_FALSE(table.row(12).changed);
    EXPECT_TRUE(table.row(40).changed);
    EXPECT_TRUE(table.row(41).changed);
    EXPECT_TRUE(table.row(10).changed);
    EXPECT_EQ(table.changedCount(), 3u);

    const auto log = receiver.takeLog();
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.end()),
              (std::vector<std::string>{"12=0 - ", "40=1350 - FLAPS", "40=-1 - FLAPS", "10=0 - "}));
    const auto events = receiver.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"x\""), std::string::npos);

    // The log stopped: values still arrive, no lines.
    receiver.setLogging(false);
    receiver.receive("Arn.Resp:40=2:\r\n");
    EXPECT_EQ(table.row(40).value, 2);
    EXPECT_TRUE(receiver.takeLog().empty());
    // A new connection starts with nothing changed.
    receiver.start();
    EXPECT_EQ(table.changedCount(), 0u);
    EXPECT_FALSE(table.row(40).changed);
}

// What the server sends and what a configuration file names reach the log box escaped: a value
// that is no number is quoted with its control bytes shown, nothing after a NUL lost; a name
// read from a file never puts a raw control byte into a log line.
TEST_F(ConsoleReceiverTest, QuotesHostileServerTextAndNamesEscaped) {
    for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
        SCOPED_TRACE(c.name);
        receiver.start();
        receiver.receive("Arn.Resp:5=" + c.text + ":\r\n");
        const auto events = receiver.takeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(kivo::test::showsEscaped(events[0], c));
        EXPECT_TRUE(kivo::test::cleanLog(logLine(5, 1, c.text.substr(0, kNameCapacity))));
    }
}

TEST_F(ConsoleReceiverTest, RepliesOfTenLinesAreToldApartFromInterleavedChanges) {
    receiver.start();
    receiver.subscribe(false);
    // Reply of 0-999, then a change of 5 before the reply of 1000-1999, then that reply (empty).
    receiver.receive(
        "Arn.Vivo:\r\nArn.Resp:5=1:\r\nArn.Vivo:\r\nArn.Resp:5=2:\r\nArn.Resp:1500=7:\r\n"
        "Arn.Vivo:\r\nArn.Resp:\r\nArn.Resp:1500=8:\r\n");
    EXPECT_TRUE(table.row(5).changed);
    EXPECT_TRUE(table.row(1500).changed);
    EXPECT_EQ(table.changedCount(), 2u);
    receiver.start();
    receiver.subscribe(false);
    receiver.receive("Arn.Vivo:\r\nArn.Resp:5=1:\r\nArn.Vivo:\r\nArn.Resp:1500=7:\r\n");
    EXPECT_EQ(table.changedCount(), 0u);
}

TEST_F(ConsoleReceiverTest, AnEndlessLineIsReportedAsOverflowAndNothingGrowsWithoutBound) {
    receiver.start();
    const std::string chunk(1 << 20, '7');
    bool overflow = false;
    std::size_t sent = 0;
    while (!overflow && sent <= 2 * zelp::kMaxClientLine) {
        overflow = receiver.receive(chunk).overflow;
        sent += chunk.size();
    }
    EXPECT_TRUE(overflow);
    EXPECT_LE(sent, zelp::kMaxClientLine + chunk.size());
    // With logging on and nobody draining, the pending log keeps its bound.
    receiver.start();
    receiver.setLogging(true);
    std::string many;
    for (std::size_t i = 0; i < kPendingLogLines + 10; ++i)
        many += "Arn.Resp:1=" + std::to_string(i) + ":\r\n";
    receiver.receive(many);
    EXPECT_EQ(receiver.takeLog().size(), kPendingLogLines);
    EXPECT_EQ(receiver.droppedLog(), 10u);
}

}  // namespace
}  // namespace kivo::console
