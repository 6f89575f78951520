// Panel files: what a hand-written file can get wrong and how each error names the file, line and
// field; the shipped demo panel; and the writer, which keeps comments and the text of unchanged
// widgets, rewrites a changed one in place, drops a deleted one and appends a new one, so that
// parse, write, parse gives the same panel.
#include "net/web/panel_file.h"

#include "net/web/web_protocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kivo::web {
namespace {

// Used only as a name in error texts; the tests hand the panel's text to parsePanel directly and
// no such file is opened.
const std::string kFile = "panels/t.panel";

// Gives the errors in their final wording, with the file name and, where there is one, the line
// number in front.
std::vector<std::string> errorsOf(const std::string& text) {
    return parsePanel(text, kFile).errorTexts();
}

TEST(PanelFile, EachMistakeNamesTheFileTheLineAndTheField) {
    const std::string surface = "panel width=800 height=480\n";
    struct Case {
        std::string line;  // the file's second line
        // A part of the expected message, not necessarily its beginning or its end.
        std::string error;
    };
    // Each line holds one mistake. "2O" ends in the letter O, not a zero; min=5 max=5 fails
    // because max must be strictly greater; three positions need three values, so "0,1" is one
    // short. In the last case the line is a second panel line as well, yet its bad image field is
    // the one error reported.
    const Case cases[] = {
        {"lamp x=1 y=2 w=3 h=4", "panels/t.panel:2: field \"var\": missing"},
        {"lamp x=2O y=2 w=3 h=4 var=1",
         "panels/t.panel:2: field \"x\": not a whole number: \"2O\""},
        {"lamp x=1 y=2 w=0 h=4 var=1", "panels/t.panel:2: field \"w\": 0 is outside 1 to 10000"},
        {"lmap x=1 y=2 w=3 h=4 var=1", "panels/t.panel:2: unknown widget \"lmap\" (panel, lamp, "},
        {"lamp x=1 y=2 w=3 h=4 var=1 colour=red",
         "panels/t.panel:2: field \"colour\": unknown field of a lamp (its fields: id, x, y, w, "
         "h, var, text, color, off, blink)"},
        {"lamp x=1 y=2 w=3 h=4 var=1 color=#12", "panels/t.panel:2: field \"color\": not a colour"},
        {"lamp x=1 y=2 w=3 h=4 var=1 blink=maybe",
         "panels/t.panel:2: field \"blink\": not yes or no: \"maybe\""},
        {"lamp x=1 y=2 w=3 h=4 var=10000", "panels/t.panel:2: field \"var\": not a variable"},
        {"lamp x=1 y=2 w=3 h=4 var=TOO_LONG_A_NAME", "field \"var\": not a variable"},
        {"lamp x=1 y=2 w=3 h=4 var=1 x=5", "panels/t.panel:2: field \"x\": given twice"},
        {"lamp x=1 y=2 w=3 h=4 var=1 text=\"open",
         "panels/t.panel:2: field \"text\": the "
         "quoted value does not end"},
        {"lamp x=1 y=2 w=3 h=4 var", "panels/t.panel:2: \"var\" is no key=value field"},
        {"toggle x=1 y=2 w=3 h=4 var=1 positions=4",
         "panels/t.panel:2: field \"positions\": \"4\" is none of 2,3"},
        {"toggle x=1 y=2 w=3 h=4 var=1 positions=3 values=0,1",
         "panels/t.panel:2: field \"values\": a 3-position toggle needs 3 values"},
        {"toggle x=1 y=2 w=3 h=4 var=1 values=0,x", "field \"values\": not a list of up to 3"},
        {"gauge x=1 y=2 w=3 h=4 var=1 min=5 max=5",
         "panels/t.panel:2: field \"max\": max must be above min"},
        {"display x=1 y=2 w=3 h=4 var=1 style=nixie",
         "field \"style\": \"nixie\" is none of segment,plain"},
        {"radio x=1 y=2 w=3 h=4 active=1", "panels/t.panel:2: field \"standby\": missing"},
        {"label x=1 y=2 w=3 h=4", "panels/t.panel:2: field \"text\": missing"},
        {"label id=a/b x=1 y=2 w=3 h=4 text=t", "field \"id\": an id is 1 to 32 letters"},
        {"panel width=10 height=10", "panels/t.panel:2: a second panel line (there is one)"},
        {"panel width=10 height=10 image=../x.png", "panels/t.panel:2: field \"image\": an image"},
    };
    for (const Case& c : cases) {
        const auto errors = errorsOf(surface + c.line + "\n");
        // Exactly one error: a mistake must not set off further ones on the same line. The
        // assertion also guards the errors[0] that follows.
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_TRUE(errors[0].starts_with(c.error) || errors[0].find(c.error) != std::string::npos)
            << c.line << "\n  gave: " << errors[0];
    }
    // Two widgets with one id: the second is named; a file without a panel line says so.
    const auto twice = errorsOf(surface + "label id=a x=1 y=2 w=3 h=4 text=t\n\n" +
                                "label id=a x=1 y=2 w=3 h=4 text=u\n");
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0], "panels/t.panel:4: field \"id\": \"a\" is the id of another widget");
    // There is no line to point at, so this error carries the file name alone.
    EXPECT_EQ(errorsOf("# nothing\n"),
              std::vector<std::string>{"panels/t.panel: no panel line (the design surface, "
                                       "e.g. panel width=800 height=480)"});
    // A bad line is left out; the others stay.
    const Panel p = parsePanel(surface + "lamp x=1\nlabel x=1 y=2 w=3 h=4 text=t\n", kFile);
    // The lamp lacks most of its fields and is dropped whole, so the label moves up to index 0.
    ASSERT_EQ(p.widgets.size(), 1u);
    EXPECT_EQ(p.widgets[0].kind, "label");
}

TEST(PanelFile, TheDemoPanelReadsWithEveryKindOfWidget) {
    // Found through the source folder, so the result does not depend on the directory the tests
    // run in. If the file cannot be opened, the text stays empty and parsePanel reports a missing
    // panel line, which fails the check on p.errors.
    std::ifstream in(std::filesystem::path(KIVO_SOURCE_DIR) / "data/demo/panels/demo.panel");
    std::stringstream text;
    text << in.rdbuf();
    const Panel p = parsePanel(text.str(), "panels/demo.panel");
    // The message is only evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(p.errors.empty()) << p.errorTexts().front();
    std::set<std::string> kinds;
    for (const PanelItem& w : p.widgets)
        kinds.insert(w.kind);
    // Compared as whole sets, so a widget kind added to the program without an example in the demo
    // panel fails here.
    EXPECT_EQ(kinds, std::set<std::string>(panelWidgetKinds().begin(), panelWidgetKinds().end()));
    EXPECT_EQ(p.surface.value("width"), "800");
    // Relies on the order of the file: the demo's second widget has to stay the one bound to
    // BEACON.
    EXPECT_EQ(p.widgets[1].value("var"), "BEACON");
}

// Irregular on purpose, to show what writing must keep and what it may change: one "\r\n" among
// "\n" endings, a kind in capitals, a variable in lower case, double blanks inside and outside
// quotes, a default spelled out (blink=no), a label without an id, escaped quotes and comments at
// the end of lines.
const std::string kHandWritten =
    "# Overhead panel\r\n"
    "panel width=400 height=300 # the surface\n"
    "\n"
    "# lamps\n"
    "LAMP  id=gear x=10 y=10 w=80 h=40 var=gear_down text=\"GEAR  DOWN\" blink=no  # kept\n"
    "toggle id=lights x=100 y=10 w=60 h=90 var=7 values=0,1 labels=\"OFF,ON\"\n"
    "label x=10 y=200 w=100 h=20 text=\"say \\\"hi\\\"\"\n"
    "button id=reset x=200 y=10 w=80 h=40 var=9 press=0 release=0\n";

TEST(PanelFile, WritingBackKeepsCommentsAndUnchangedLinesAndRewritesOnlyWhatChanged) {
    const Panel p = parsePanel(kHandWritten, kFile);
    ASSERT_TRUE(p.errors.empty()) << p.errorTexts().front();
    ASSERT_EQ(p.widgets.size(), 4u);
    // Canonical values: kinds lower case, names upper case, defaults left out, an id given.
    EXPECT_EQ(p.widgets[0].fields,
              (std::vector<std::pair<std::string, std::string>>{{"id", "gear"},
                                                                {"x", "10"},
                                                                {"y", "10"},
                                                                {"w", "80"},
                                                                {"h", "40"},
                                                                {"var", "GEAR_DOWN"},
                                                                {"text", "GEAR  DOWN"}}));
    // The label's line names no id, so it gets one made from its kind and a number. Its line is
    // still written back without that id, as the next comparison shows.
    EXPECT_EQ(p.widgets[2].id(), "label1");
    // The backslashes belong to the file's notation and are not part of the value.
    EXPECT_EQ(p.widgets[2].value("text"), "say \"hi\"");

    // Nothing changed: the same text, byte for byte (its one "\r\n" too).
    EXPECT_EQ(writePanel(p, p.surface, p.widgets), kHandWritten);

    // One widget moved, one deleted, one added: only those lines differ.
    std::vector<PanelItem> widgets = p.widgets;
    // Field 0 is the id and field 1 is x, in the order checked above.
    widgets[0].fields[1].second = "30";  // gear x
    // Index 3 is the button, the last of the four widgets. It goes before the knob is added, so
    // the knob takes its place at the end.
    widgets.erase(widgets.begin() + 3);  // reset
    PanelItem knob;
    knob.kind = "knob";
    knob.fields = {{"id", "hdg"}, {"x", "5"},         {"y", "6"},           {"w", "70"},
                   {"h", "80"},   {"var", "HEADING"}, {"text", "two words"}};
    std::vector<PanelError> errors;
    // The new widget has to pass the same check as a parsed one before it is written, or the text
    // might not read back without errors.
    ASSERT_TRUE(checkPanelItem(knob, errors));
    widgets.push_back(knob);
    const std::string text = writePanel(p, p.surface, widgets);
    // The moved lamp is written anew from its fields: kind in lower case and padded to eight
    // columns, variable in capitals, blink=no gone as a default, but its comment and its "\n"
    // kept. The toggle and the label are untouched. The knob's line ends in "\r\n", although the
    // lines just above it end in "\n"; the only "\r\n" in the source is on its first line.
    EXPECT_EQ(text,
              "# Overhead panel\r\n"
              "panel width=400 height=300 # the surface\n"
              "\n"
              "# lamps\n"
              "lamp    id=gear x=30 y=10 w=80 h=40 var=GEAR_DOWN text=\"GEAR  DOWN\"  # kept\n"
              "toggle id=lights x=100 y=10 w=60 h=90 var=7 values=0,1 labels=\"OFF,ON\"\n"
              "label x=10 y=200 w=100 h=20 text=\"say \\\"hi\\\"\"\n"
              "knob    id=hdg x=5 y=6 w=70 h=80 var=HEADING text=\"two words\"\r\n");
    // And it reads back as what was written.
    const Panel again = parsePanel(text, kFile);
    ASSERT_TRUE(again.errors.empty()) << again.errorTexts().front();
    // Checked first, because the loop below indexes both lists with the same n.
    ASSERT_EQ(again.widgets.size(), widgets.size());
    for (std::size_t n = 0; n < widgets.size(); ++n)
        EXPECT_TRUE(again.widgets[n].sameFields(widgets[n])) << n;
    // The surface was passed through unchanged, so its fields must also survive the round trip.
    EXPECT_TRUE(again.surface.sameFields(p.surface));
}

TEST(PanelFile, ThePagesJsonComesBackAsTheSameItems) {
    const Panel p = parsePanel(kHandWritten, kFile);
    // The version is computed from the same text the panel was parsed from.
    const QJsonObject json = panelJson(p, "t", panelVersion(kHandWritten), true);
    EXPECT_EQ(json.value("errors").toArray().size(), 0);
    // Typed for the page: numbers, booleans, variables by number or name, defaults filled in.
    const QJsonObject gear = json.value("widgets").toArray().at(0).toObject();
    // toInt() gives 0 for a JSON string, so 10 shows that x was sent as a number.
    EXPECT_EQ(gear.value("x").toInt(), 10);
    // The fallback is true, so a missing blink, or one sent as text, would fail here instead of
    // passing as false.
    EXPECT_EQ(gear.value("blink").toBool(true), false);
    // The lamp's line names no colour, so this is the default, filled in for the page.
    EXPECT_EQ(gear.value("color").toString(), "#ffb000");
    // A variable given by number arrives as a JSON number; as a string it would read as 0.
    EXPECT_EQ(json.value("widgets").toArray().at(1).toObject().value("var").toInt(), 7);
    const QJsonArray widgets = json.value("widgets").toArray();
    for (int n = 0; n < widgets.size(); ++n) {
        std::string error;
        // Turns the page's object back into an item. On failure there is no item and the reason is
        // left in error, so the result is tested before it is used.
        auto item = panelItemFromJson(widgets.at(n).toObject(), "", &error);
        ASSERT_TRUE(item) << error;
        std::vector<PanelError> errors;
        ASSERT_TRUE(checkPanelItem(*item, errors)) << errors.front().text;
        // The JSON spells out defaults that the parsed widgets leave out, such as the lamp's
        // colour, so equality also shows that filling them in does not count as a change.
        EXPECT_TRUE(item->sameFields(p.widgets[static_cast<std::size_t>(n)])) << n;
    }
    // A page's widget is checked as a line is, and named by its id.
    QJsonObject bad = gear;
    // Replaces the number in the copy; gear itself keeps its x.
    bad.insert("x", "left");
    // The conversion itself lets the text "left" through, and checkPanelItem is what refuses it.
    // The caller may pass no error string.
    auto item = panelItemFromJson(bad, "", nullptr);
    std::vector<PanelError> errors;
    EXPECT_FALSE(checkPanelItem(*item, errors));
    ASSERT_EQ(errors.size(), 1u);
    // A panel put together only to have its errors worded. These come from a page and have no
    // line, so the text names the widget by its id instead.
    Panel shown;
    shown.fileName = kFile;
    shown.errors = errors;
    EXPECT_EQ(shown.errorTexts().front(),
              "panels/t.panel: widget \"gear\": field \"x\": not a whole number: \"left\"");
}

TEST(PanelFile, NamesAndVersions) {
    for (const char* good : {"demo", "Overhead-2", "a_b", "x"})
        EXPECT_TRUE(validPanelName(good)) << good;
    // The names "a.b" and "demo.panel" fail because of the dot: a name is given without its
    // extension. "%2e" is refused as it stands, and 65 letters are too many.
    for (const std::string& bad : std::vector<std::string>{"", "..", "a.b", "a/b", "%2e", "a b",
                                                           "demo.panel", std::string(65, 'a')})
        EXPECT_FALSE(validPanelName(bad)) << bad;
    // The version depends on the text alone: other text gives another version and the same text
    // the same one, so comparing two versions tells whether the text differs.
    EXPECT_NE(panelVersion("a"), panelVersion("b"));
    EXPECT_EQ(panelVersion("abc"), panelVersion("abc"));
}

TEST(PanelFile, PanelAndSaveMessagesOfAPageAreReadAndBadOnesRefused) {
    EXPECT_EQ(
        std::get<PanelRequestMessage>(parseClientMessage(R"({"type":"panel","name":"demo"})")),
        PanelRequestMessage{"demo"});
    EXPECT_TRUE(
        std::holds_alternative<PanelListMessage>(parseClientMessage(R"({"type":"panels"})")));
    const ClientMessage save = parseClientMessage(
        R"({"type":"save","name":"a-1","version":"v","surface":{"width":8},"widgets":[{}]})");
    // Must come before the std::get calls, which throw if the message holds another type.
    ASSERT_TRUE(std::holds_alternative<SaveMessage>(save));
    EXPECT_EQ(std::get<SaveMessage>(save).version, "v");
    // The one widget is an empty object and is still accepted: reading the message checks its
    // shape, not the fields of its widgets.
    EXPECT_EQ(std::get<SaveMessage>(save).widgets.size(), 1);
    // Names must pass as panel names already at this stage, so "../x" and "a.panel" are refused
    // here. A save needs its version, its surface and its widgets, and the widgets must be an
    // array; the last case sends an object.
    for (const std::string text :
         {R"({"type":"panel"})", R"({"type":"panel","name":"../x"})",
          R"({"type":"panel","name":"a.panel"})", R"({"type":"panel","name":7})",
          R"({"type":"save","name":"a","surface":{},"widgets":[]})",
          R"({"type":"save","name":"a","version":"v","widgets":[]})",
          R"({"type":"save","name":"a","version":"v","surface":{},"widgets":{}})"}) {
        const ClientMessage m = parseClientMessage(text);
        // Bad input comes back as a message of its own type, so the caller can tell it apart
        // without catching an exception.
        ASSERT_TRUE(std::holds_alternative<RefusedMessage>(m)) << text;
    }
}

}  // namespace
}  // namespace kivo::web
