// The WebSocket messages: what the page may send (and what is refused), and the server's
// messages read back as JSON.
#include "net/web/web_protocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kivo::web {
namespace {

// Checks both directions of the message format without a server or socket. Text from a page goes
// through parseClientMessage, which yields a variant: a subscription, a set, or a refusal with its
// reason. Messages for the page are built as strings and parsed again with Qt's JSON reader, so
// escaping and number ranges are tested by an independent parser.
TEST(WebProtocol, PageMessagesAreRead) {
    struct Case {
        std::string text;
        ClientMessage expected;
    };
    // A variable is given by number with an empty name, or by name with number -1. Names are
    // trimmed and upper-cased, so " beacon " becomes BEACON. 0 and 9999 are accepted as numbers,
    // values may reach both ends of a 32-bit int, and the order of the keys does not matter.
    const Case cases[] = {
        {R"({"type":"subscribe","vars":"all"})", SubscribeMessage{true, {}}},
        {R"({"type":"subscribe","vars":[12," beacon ",0,9999]})",
         SubscribeMessage{false, {{12, ""}, {-1, "BEACON"}, {0, ""}, {9999, ""}}}},
        {R"({"type":"set","var":12,"value":-5})", SetMessage{{12, ""}, -5}},
        {R"({"type":"set","var":"Flashes","value":2147483647})",
         SetMessage{{-1, "FLASHES"}, 2147483647}},
        {R"({"value":-2147483648,"var":1,"type":"set"})", SetMessage{{1, ""}, -2147483648}},
    };
    for (const Case& c : cases) {
        const ClientMessage m = parseClientMessage(c.text);
        if (const auto* s = std::get_if<SubscribeMessage>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<SubscribeMessage>(m)) << c.text;
            EXPECT_EQ(std::get<SubscribeMessage>(m), *s) << c.text;
        } else {
            // The branch treats whatever is not a subscription as a set, so a third kind of
            // message in the table needs its own branch here.
            ASSERT_TRUE(std::holds_alternative<SetMessage>(m)) << c.text;
            EXPECT_EQ(std::get<SetMessage>(m), std::get<SetMessage>(c.expected)) << c.text;
        }
    }
}

TEST(WebProtocol, MalformedOrOutOfRangeMessagesAreRefusedWithAReason) {
    // Several entries sit just past a limit: 10000 after 9999, 2147483648 after the largest int,
    // and a name of 15 characters.
    for (const std::string text :
         {"", "[]", "not json", R"({"type":"quit"})", R"({"type":"subscribe"})",
          R"({"type":"subscribe","vars":"some"})", R"({"type":"subscribe","vars":[10000]})",
          R"({"type":"subscribe","vars":[-1]})", R"({"type":"subscribe","vars":[1.5]})",
          R"({"type":"subscribe","vars":[""]})", R"({"type":"subscribe","vars":[{}]})",
          R"({"type":"subscribe","vars":["FIFTEEN_LETTERS"]})", R"({"type":"set","var":1})",
          R"({"type":"set","var":1,"value":"1"})", R"({"type":"set","var":1,"value":0.5})",
          R"({"type":"set","var":1,"value":2147483648})", R"({"type":"set","value":1})",
          R"({"type":"set","var":true,"value":1})"}) {
        const ClientMessage m = parseClientMessage(text);
        ASSERT_TRUE(std::holds_alternative<RefusedMessage>(m)) << text;
        EXPECT_FALSE(std::get<RefusedMessage>(m).reason.empty()) << text;
    }
    // Spaces are legal inside a JSON array, so this would be a valid subscription to variable 1;
    // only its length can get it refused.
    const std::string huge =
        R"({"type":"subscribe","vars":[)" + std::string(kMaxClientMessage, ' ') + "1]}";
    EXPECT_TRUE(std::holds_alternative<RefusedMessage>(parseClientMessage(huge)));
}

// EXPECT is used because ASSERT needs a function returning void. After a parse error the caller
// gets an empty object, and its own checks fail too.
QJsonObject json(const std::string& s) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(s), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << s;
    return d.object();
}

TEST(WebProtocol, ServerMessagesAreValidJsonWithTheirValues) {
    // The name holds a quote, a backslash and a newline, which JSON must escape, and the single
    // Latin-1 byte e9, which must come out as the UTF-8 pair c3 a9.
    const QJsonObject snapshot = json(snapshotMessage({{3, "BEACON", 1}, {4, "Q\"\\\n\xe9", -7}}));
    const QJsonArray vars = snapshot.value("vars").toArray();
    ASSERT_EQ(vars.size(), 2);
    EXPECT_EQ(vars[1].toObject().value("n").toInt(), 4);
    EXPECT_EQ(vars[1].toObject().value("name").toString(), QString::fromUtf8("Q\"\\\n\xc3\xa9"));
    EXPECT_EQ(vars[1].toObject().value("value").toInt(), -7);

    std::string changes;
    // With no change appended the result is empty, not a message with an empty list.
    EXPECT_EQ(finishChanges(changes), "");
    appendChange(changes, 12, 0);
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not be
    // an int expression.
    appendChange(changes, 9999, -2147483647 - 1);
    const QJsonArray values = json(finishChanges(changes)).value("values").toArray();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[1].toArray()[0].toInt(), 9999);
    EXPECT_EQ(values[1].toArray()[1].toInteger(), -2147483648LL);

    EXPECT_EQ(json(helloMessage(true, 60)).value("readonly").toBool(), true);
    EXPECT_EQ(json(errorMessage("a \"b\"")).value("text").toString(), "a \"b\"");
}

}  // namespace
}  // namespace kivo::web
