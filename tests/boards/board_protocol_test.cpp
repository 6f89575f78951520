// The board line protocol over the shared frame codec: every message of both directions through
// its frame and back, the configuration item of every kind of board file line, payloads of the
// wrong size refused, and a byte stream with garbage, cut and damaged frames that loses no good
// message after them.
#include "devices/boards/board_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::devices::boards {
namespace {

namespace kb = kivo_board;

// Puts all frames through one reader in a single call, as bytes arriving back to back. The reader
// is new each time, so nothing left over from an earlier call can affect the result.
std::vector<Message> readAll(const std::vector<Frame>& frames) {
    MessageReader reader;
    std::vector<std::uint8_t> bytes;
    for (const Frame& f : frames)
        bytes.insert(bytes.end(), f.begin(), f.end());
    return reader.put(bytes);
}

// Expects exactly one message from the frame. A function that returns a value can't use ASSERT, so
// a wrong count is recorded and an empty Message returned when there is none; front() is thus
// never called on an empty vector.
Message one(const Frame& frame) {
    const std::vector<Message> m = readAll({frame});
    EXPECT_EQ(m.size(), 1u);
    return m.empty() ? Message{} : m.front();
}

TEST(BoardProtocol, BoardMessagesRoundTrip) {
    // The two bytes of 0x1234 differ, so an encoder and a decoder that disagree on byte order
    // would fail here.
    const Ident ident{1, 1, 7, kb::kKindUno, 0x1234, true};
    Message m = one(identFrame(ident));
    EXPECT_EQ(m.code, kb::kIdent);
    EXPECT_EQ(decodeIdent(m.payload), ident);
    // Zero bytes inside the payload (serial 0x0100, configured 0) survive the stuffing.
    const Ident zeros{1, 0, 0, kb::kKindMega2560, 0x0100, false};
    EXPECT_EQ(decodeIdent(one(identFrame(zeros)).payload), zeros);

    const ConfigDone done{kb::kConfigNotAnalog, 12};
    m = one(configDoneFrame(done));
    EXPECT_EQ(m.code, kb::kConfigDone);
    EXPECT_EQ(decodeConfigDone(m.payload), done);

    // 287 is 0x011F, more than one byte holds, so an input number cut to eight bits would come
    // back as 31.
    const InputChange input{287, true};
    m = one(inputFrame(input));
    EXPECT_EQ(m.code, kb::kInput);
    EXPECT_EQ(decodeInput(m.payload), input);

    // Both signs and the lowest int8_t value: the count must come back signed, not as 255 or 128.
    for (std::int8_t detents : {std::int8_t{1}, std::int8_t{-1}, std::int8_t{-128}}) {
        const EncoderTurn turn{20, detents};
        m = one(encoderFrame(turn));
        EXPECT_EQ(m.code, kb::kEncoder);
        EXPECT_EQ(decodeEncoder(m.payload), turn);
    }

    const AnalogReading reading{4, 1023};
    m = one(analogFrame(reading));
    EXPECT_EQ(m.code, kb::kAnalog);
    EXPECT_EQ(decodeAnalog(m.payload), reading);

    m = one(textFrame(std::string(60, 'x')));
    EXPECT_EQ(m.code, kb::kText);
    EXPECT_EQ(decodeText(m.payload), std::string(kb::kMaxPayload, 'x'));  // cut to fit
}

TEST(BoardProtocol, RuntimeMessagesRoundTrip) {
    // These three carry no payload; the code alone must still make a complete frame that the
    // reader reports.
    EXPECT_EQ(one(helloFrame()), (Message{kb::kHello, {}}));
    EXPECT_EQ(one(configClearFrame()), (Message{kb::kConfigClear, {}}));
    EXPECT_EQ(one(configEndFrame()), (Message{kb::kConfigEnd, {}}));

    const OutputSetting out{255, 1};
    Message m = one(setOutputFrame(out));
    EXPECT_EQ(m.code, kb::kSetOutput);
    EXPECT_EQ(decodeSetOutput(m.payload), out);

    // 256 is 0x0100, the first digit number that needs a second byte, and its low byte is zero, so
    // it also goes through the stuffing.
    const DigitSetting digit{256, 15};
    m = one(setDigitFrame(digit));
    EXPECT_EQ(m.code, kb::kSetDigit);
    EXPECT_EQ(decodeSetDigit(m.payload), digit);

    const ServoSetting servo{16, 1023};
    m = one(setServoFrame(servo));
    EXPECT_EQ(m.code, kb::kSetServo);
    EXPECT_EQ(decodeSetServo(m.payload), servo);

    m = one(setSerialFrame(9999));
    EXPECT_EQ(m.code, kb::kSetSerial);
    EXPECT_EQ(decodeSetSerial(m.payload), 9999);
}

TEST(BoardProtocol, ConfigItemsOfEveryKindRoundTrip) {
    const BoardFileResult file = parseBoardFile(
        "board mega2560\nserial 1\n"
        "switch pin 22 input 287\n"
        "encoder pins 62 68 input 100 detent 1\n"
        "output pin 30 output 255 inverted\n"
        "output pin 31 output 0\n"
        "analog pin A15 channel 4\n"
        "servo pin 46 servo 8 min 400 max 2600\n"
        "display din 2 clk 3 cs 4 chips 8 digits 192 intensity 15\n",
        "all.board");
    // The streamed text is evaluated only when the assertion fails, so front() is not reached with
    // an empty error list.
    ASSERT_TRUE(file.ok()) << file.errors.front().text();
    // Nine lines give seven items: the board and serial lines describe the board itself and add
    // none.
    ASSERT_EQ(file.file.items.size(), 7u);
    // Taken by value because the copy's line number is cleared below before the comparison.
    for (BoardItem item : file.file.items) {
        const Message m = one(configItemFrame(item));
        EXPECT_EQ(m.code, kb::kConfigItem);
        EXPECT_EQ(m.payload.at(0), static_cast<std::uint8_t>(item.kind));
        item.line = 0;  // not on the line
        EXPECT_EQ(decodeConfigItem(m.payload), item) << "kind " << static_cast<int>(item.kind);
    }
    // The payload lengths the firmware checks, in the order of CONFIG_ITEM's description.
    std::vector<std::size_t> sizes;
    for (const BoardItem& item : file.file.items)
        sizes.push_back(one(configItemFrame(item)).payload.size());
    // The kind byte counts too: a switch takes 4 bytes, for kind, pin and a two-byte input number.
    // A changed length here means that the firmware's check has to change with it.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 6, 5, 5, 3, 7, 8}));
}

TEST(BoardProtocol, PayloadsOfTheWrongSizeAreRefused) {
    // Eleven bytes, the full length of an ident payload, so it is the fourth letter that gets it
    // refused.
    const std::vector<std::uint8_t> identNoMagic{'K', 'I', 'V', 'X', 1, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(decodeIdent(identNoMagic), std::nullopt);
    // One byte shorter than the payload above.
    EXPECT_EQ(decodeIdent(std::vector<std::uint8_t>(10, 1)), std::nullopt);
    EXPECT_EQ(decodeConfigDone(std::vector<std::uint8_t>{0}), std::nullopt);
    EXPECT_EQ(decodeInput(std::vector<std::uint8_t>{0, 0}), std::nullopt);
    // One byte too many: a turn is a two-byte input number and one byte of detents. Longer
    // payloads are refused as well as shorter ones.
    EXPECT_EQ(decodeEncoder(std::vector<std::uint8_t>{0, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(decodeAnalog(std::vector<std::uint8_t>{}), std::nullopt);
    EXPECT_EQ(decodeConfigItem(std::vector<std::uint8_t>{kb::kItemSwitch, 22, 0}), std::nullopt);
    // Four bytes is the right length for a switch item, so here the kind byte 9 is the reason for
    // refusal.
    EXPECT_EQ(decodeConfigItem(std::vector<std::uint8_t>{9, 22, 0, 0}), std::nullopt);
    EXPECT_EQ(decodeSetServo(std::vector<std::uint8_t>{1, 0}), std::nullopt);
}

TEST(BoardProtocol, GarbageAndCutFramesCostOnlyThemselves) {
    const Frame a = inputFrame({3, true});
    const Frame b = encoderFrame({20, -2});
    Frame damaged = analogFrame({1, 700});
    damaged[3] ^= 0x40;  // a bit flipped on the line: the CRC no longer matches
    // The first four bytes only, without the frame's end. The next frame follows directly and must
    // still be read whole.
    const Frame cut(a.begin(), a.begin() + 4);
    std::vector<std::uint8_t> overlong(200, 0x55);  // no zero for 200 bytes

    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> pieces;
        // The number of bad frames the reader must have counted once all pieces are in.
        std::size_t bad;
    };
    // Two bad frames, 13 37 FF and 42, each ended by a zero. The last zero closes an empty
    // stretch, which is not counted.
    const std::vector<std::uint8_t> noise{0x13, 0x37, 0xFF, 0x00, 0x42, 0x00, 0x00};
    // Every case holds a and b once, in that order, so the same two messages are expected
    // throughout. In the last case the count is 2 for the noise, 1 for the cut and overlong run
    // together, 1 for the damaged frame and 1 for the second cut: 5.
    const Case cases[] = {
        {"noise between", {a, noise, b}, 2},
        {"cut frame before", {cut, a, b}, 1},
        {"damaged frame between", {a, damaged, b}, 1},
        {"overlong run before", {overlong, a, b}, 1},
        // The cut frame runs into the overlong one: one bad frame of the two.
        {"everything", {noise, cut, overlong, a, damaged, cut, b}, 5},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (const auto& p : c.pieces)
            bytes.insert(bytes.end(), p.begin(), p.end());
        // Whole, and one byte at a time: the reader keeps its place between calls.
        for (bool byByte : {false, true}) {
            // A new reader for each pass, so the bad frame count starts from zero and no partial
            // frame is carried over.
            MessageReader reader;
            std::vector<Message> got;
            if (byByte) {
                for (std::uint8_t byte : bytes) {
                    // Most calls return nothing; a message comes out only with the byte that
                    // completes its frame.
                    for (Message& m : reader.put(std::span(&byte, 1)))
                        got.push_back(std::move(m));
                }
            } else {
                got = reader.put(bytes);
            }
            // Must stop the test on a wrong count, since got[0] and got[1] are read next.
            ASSERT_EQ(got.size(), 2u) << c.name;
            EXPECT_EQ(decodeInput(got[0].payload), (InputChange{3, true})) << c.name;
            EXPECT_EQ(decodeEncoder(got[1].payload), (EncoderTurn{20, -2})) << c.name;
            EXPECT_EQ(reader.badFrames(), c.bad) << c.name << (byByte ? " by byte" : "");
        }
    }
}

}  // namespace
}  // namespace kivo::devices::boards
