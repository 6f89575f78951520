/*
 * Checks the translation between script records and the bytes of a compiled file, in a plain and
 * an encoded layout. A shared sample script goes through the encoder; the tests then decode it
 * again and compare records, or read single fields at fixed offsets without the decoder, so an
 * error made alike in both directions is still caught. Other tests damage the bytes to see where
 * decoding stops and what it reports, or look at number texts and the choice of layout by file
 * name.
 */
#include "core/record_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/field_cipher.h"

namespace kivo {
namespace {

FileRecord variableRecord(int32_t nodeId, int32_t number, std::string name, int32_t linkKind) {
    FileRecord r;
    r.nodeId = nodeId;
    r.kind = 0;
    r.variable.number = number;
    r.variable.name = std::move(name);
    r.variable.linkKind = linkKind;
    return r;
}

FileRecord commandRecord(int32_t nodeId, int32_t parentId, int32_t commandKind) {
    FileRecord r;
    r.nodeId = nodeId;
    r.kind = 1;
    r.command.parentId = parentId;
    r.command.commandKind = commandKind;
    return r;
}

// A small script using every field of both parts.
std::vector<FileRecord> sampleScript(bool withTexts) {
    std::vector<FileRecord> recs;
    FileRecord v = variableRecord(0, 120, "HEADING_BUG", 1);
    v.variable.initialValue = -42;
    v.variable.hasInitialValue = 1;
    v.variable.offsetText = "$0BC0";
    v.variable.length = 2;
    v.variable.device = 3;
    v.variable.ioNumber = 17;
    v.variable.typeText = "1";
    v.variable.firstDigit = 4;
    v.variable.digitCount = 5;
    v.variable.acceleration = 6;
    v.variable.posL = -100;
    v.variable.posC = 0;
    v.variable.posR = 100;
    if (withTexts) {
        v.displayText = "120 HEADING_BUG FSUIPC_OUT $0BC0";
        v.variable.description = "heading bug of the autopilot";
    }
    recs.push_back(v);

    FileRecord ifRec = commandRecord(1, 0, 3);
    ifRec.command.operandKind[0] = 3;
    ifRec.command.operandValue[0] = 120;
    ifRec.command.operandKind[1] = 4;
    ifRec.command.operandValue[1] = 12.5;
    ifRec.command.op = 3;
    recs.push_back(ifRec);

    // This command hangs under the IF at node 1, not directly under the variable, so finding its
    // key means getting past the IF to the variable at position 0.
    FileRecord f = commandRecord(2, 1, 2);
    f.command.functionCode = 15;
    f.command.operandKind[0] = 1;
    f.command.operandValue[0] = 2;
    f.command.operandKind[1] = 4;
    f.command.operandValue[1] = -0.001;
    f.command.operandKind[2] = 4;
    f.command.operandValue[2] = 1e20;
    f.command.operandKind[3] = 3;
    f.command.operandValue[3] = 9999;
    if (withTexts) f.command.comment = "keep it in range";
    recs.push_back(f);

    recs.push_back(commandRecord(3, 0, 4));  // ELSE
    FileRecord a = commandRecord(4, 3, 1);
    a.command.operandKind[0] = 3;
    a.command.operandValue[0] = 7;
    a.command.operandKind[1] = 4;
    a.command.operandValue[1] = 1e-6;
    recs.push_back(a);

    // Node id 5 left out, as the editor does for an empty node.
    FileRecord s = variableRecord(6, -12, "STATIC", 11);
    recs.push_back(s);
    FileRecord call = commandRecord(7, 6, 5);
    call.command.operandKind[0] = 3;
    call.command.operandValue[0] = 120;
    recs.push_back(call);
    return recs;
}

TEST(RecordCodec, EveryRecordRoundTripsAndRewritesToTheSameBytes) {
    for (const FileVariant variant : {FileVariant::Plain, FileVariant::Encoded}) {
        SCOPED_TRACE(variant == FileVariant::Plain ? "plain" : "encoded");
        const auto records = sampleScript(variant == FileVariant::Plain);
        const auto bytes = encodeCompiledFile(records, variant);
        ASSERT_EQ(bytes.size(), records.size() * recordSize(variant));

        const DecodedFile file = decodeCompiledFile(bytes, variant);
        ASSERT_TRUE(file.ok()) << file.error;
        EXPECT_EQ(file.version, 4);
        EXPECT_EQ(file.trailingBytes, 0u);
        ASSERT_EQ(file.records.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(file.records[i], records[i]) << "record " << i;
        }
        // Equal records do not prove equal bytes; the second encoding shows that the decoded
        // records hold enough to rebuild the file.
        EXPECT_EQ(encodeCompiledFile(file.records, variant), bytes);
    }
}

// Takes the low byte first, as the file stores it. The top byte is widened to unsigned before the
// shift, because a byte of 128 or more shifted by 24 would run into the sign bit of int. Bytes D6
// FF FF FF read as -42.
int32_t i32At(const std::vector<std::uint8_t>& b, std::size_t off) {
    return static_cast<int32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
                                (static_cast<std::uint32_t>(b[off + 3]) << 24));
}
// Starts with byte 7, the highest, so the result does not depend on the byte order of the integers
// in memory; the finished 64 bits are then taken as a double without a numeric conversion.
double f64At(const std::vector<std::uint8_t>& b, std::size_t off) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[off + static_cast<std::size_t>(i)];
    return std::bit_cast<double>(v);
}
// A text field is a length byte followed by its characters, so "$0BC0" is a 5 and five bytes. What
// lies behind them in the field is not looked at.
std::string strAt(const std::vector<std::uint8_t>& b, std::size_t off) {
    return std::string(reinterpret_cast<const char*>(&b[off + 1]), b[off]);
}

// A plain record takes 400 bytes: a head, the variable part from 132 and the command part from
// 280. Offsets are written as start plus distance, so 132 + 12 is the name inside the variable
// part. Being fixed numbers, they fail when the layout shifts, which a round trip would not
// notice.
TEST(RecordCodec, PlainLayoutOffsets) {
    const auto b = encodeCompiledFile(sampleScript(true), FileVariant::Plain);
    // Variable record at 0.
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(i32At(b, 4), 0);
    EXPECT_EQ(strAt(b, 8), "120 HEADING_BUG FSUIPC_OUT $0BC0");
    EXPECT_EQ(b[129], 0);
    EXPECT_EQ(b[132], 1);               // filled
    EXPECT_EQ(i32At(b, 132 + 8), 120);  // number
    EXPECT_EQ(strAt(b, 132 + 12), "HEADING_BUG");
    EXPECT_EQ(i32At(b, 132 + 28), 1);  // linkKind
    EXPECT_EQ(strAt(b, 132 + 32), "heading bug of the autopilot");
    EXPECT_EQ(i32At(b, 132 + 76), -42);
    EXPECT_EQ(b[132 + 80], 1);
    EXPECT_EQ(strAt(b, 132 + 81), "$0BC0");
    EXPECT_EQ(i32At(b, 132 + 108), 3);  // device
    EXPECT_EQ(strAt(b, 132 + 116), "1");
    EXPECT_EQ(i32At(b, 132 + 140), 100);  // posR
    for (std::size_t i = 280; i < 400; ++i)
        ASSERT_EQ(b[i], 0) << "command part of a variable";
    // Function command at record 2.
    const std::size_t r = 2 * 400;
    EXPECT_EQ(b[r], 4);
    EXPECT_EQ(i32At(b, r + 4), 2);
    EXPECT_EQ(b[r + 129], 1);
    EXPECT_EQ(i32At(b, r + 280 + 4), 1);  // parentId
    EXPECT_EQ(i32At(b, r + 280 + 8), 2);  // commandKind
    EXPECT_EQ(strAt(b, r + 280 + 12), "keep it in range");
    EXPECT_EQ(i32At(b, r + 280 + 56), 15);
    EXPECT_EQ(f64At(b, r + 280 + 72), -0.001);  // operand value 2
    EXPECT_EQ(f64At(b, r + 280 + 80), 1e20);    // operand value 3
    EXPECT_EQ(i32At(b, r + 280 + 108), 3);      // operand kind 4
    EXPECT_EQ(i32At(b, r + 280 + 112), 0);      // operator
}

// An encoded record takes 304 bytes, with the command part from 136. Variable numbers, names,
// offset texts and the first two operand values are enciphered; node ids, command kinds, operand
// kinds and operands 3 and 4 are stored as doubles.
TEST(RecordCodec, EncodedLayoutOffsetsAndKeysFollowPositions) {
    const auto recs = sampleScript(false);
    const auto b = encodeCompiledFile(recs, FileVariant::Encoded);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(f64At(b, 8), 0.0);
    EXPECT_EQ(f64At(b, 16), 0.0);
    EXPECT_EQ(b[24], 1);
    // The number is enciphered as decimal text, so "120" takes six letters. Between the length
    // byte at 32 and the next field at 43 there is room for ten letters, which is five characters.
    EXPECT_EQ(strAt(b, 32), encipherField(recordKey(0), "120"));
    EXPECT_EQ(strAt(b, 43), encipherField(recordKey(0), "HEADING_BUG"));
    EXPECT_EQ(i32At(b, 72), 1);
    EXPECT_EQ(i32At(b, 76), -42);
    EXPECT_EQ(b[80], 1);
    EXPECT_EQ(strAt(b, 81), encipherField(recordKey(0), "$0BC0"));
    EXPECT_EQ(i32At(b, 100), 3);
    EXPECT_EQ(strAt(b, 108), "1");
    EXPECT_EQ(i32At(b, 132), 100);
    for (std::size_t i = 136; i < 304; ++i)
        ASSERT_EQ(b[i], 0) << "command part of a variable";

    // Record 2, a command under the variable at position 0: key of position 0.
    const std::size_t r = 2 * 304;
    EXPECT_EQ(f64At(b, r + 8), 2.0);
    EXPECT_EQ(f64At(b, r + 16), 1.0);
    EXPECT_EQ(b[r + 136], 1);
    EXPECT_EQ(i32At(b, r + 140), 1);
    EXPECT_EQ(f64At(b, r + 144), 2.0);
    EXPECT_EQ(f64At(b, r + 152), 15.0);
    EXPECT_EQ(strAt(b, r + 160), encipherField(recordKey(0), "2"));
    EXPECT_EQ(strAt(b, r + 201), encipherField(recordKey(0), "-0.001"));
    EXPECT_EQ(f64At(b, r + 248), 1e20);
    EXPECT_EQ(f64At(b, r + 256), 9999.0);
    EXPECT_EQ(f64At(b, r + 264), 1.0);
    EXPECT_EQ(f64At(b, r + 288), 3.0);
    EXPECT_EQ(f64At(b, r + 296), 0.0);

    // The variable at position 5 has node id 6: its key is that of position 5, and so is the key
    // of the CALL after it.
    EXPECT_EQ(strAt(b, 5 * 304 + 32), encipherField(recordKey(5), "-12"));
    EXPECT_EQ(strAt(b, 6 * 304 + 160), encipherField(recordKey(5), "120"));

    // Renumbering the nodes leaves every enciphered field as it was.
    auto renumbered = recs;
    for (auto& rec : renumbered) {
        rec.nodeId += 100;
        // Parent ids move by the same 100 as node ids, so the tree keeps its shape; otherwise
        // commands would point at nodes that do not exist.
        if (!rec.isVariable()) rec.command.parentId += 100;
    }
    const auto b2 = encodeCompiledFile(renumbered, FileVariant::Encoded);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const std::size_t off = i * 304;
        EXPECT_EQ(strAt(b, off + 32), strAt(b2, off + 32));
        EXPECT_EQ(strAt(b, off + 160), strAt(b2, off + 160));
    }
}

TEST(RecordCodec, LongTextsAreCutAtTheFieldCapacity) {
    FileRecord v = variableRecord(0, 5, "ABCDEFGHIJKLMNOPQRS", 3);
    v.variable.offsetText = "12345678";
    v.variable.typeText = "XYZ";
    FileRecord c = commandRecord(1, 0, 1);
    c.command.operandValue[0] = -1.23456789012345e-5;  // "-0.0000123456789012345", 22 chars
    c.command.operandValue[1] = 1.0 / 3.0;
    const std::vector<FileRecord> recs = {v, c};

    const DecodedFile enc =
        decodeCompiledFile(encodeCompiledFile(recs, FileVariant::Encoded), FileVariant::Encoded);
    ASSERT_TRUE(enc.ok()) << enc.error;
    // The name field at 43 ends before 72, which leaves 28 letters behind the length byte, so 14
    // of the 19 characters remain. The offset text keeps 6 characters and the type text 2.
    EXPECT_EQ(enc.records[0].variable.name, "ABCDEFGHIJKLMN");
    EXPECT_EQ(enc.records[0].variable.offsetText, "123456");
    EXPECT_EQ(enc.records[0].variable.typeText, "XY");
    EXPECT_EQ(formatOperandValue(c.command.operandValue[0]), "-0.0000123456789012345");
    EXPECT_EQ(enc.records[1].command.operandValue[0],
              -0.00001234567890123);  // the first 20 characters
    EXPECT_EQ(enc.records[1].command.operandValue[1], 0.333333333333333);

    const DecodedFile pl =
        decodeCompiledFile(encodeCompiledFile(recs, FileVariant::Plain), FileVariant::Plain);
    EXPECT_EQ(pl.records[0].variable.name, "ABCDEFGHIJKLMN");
    // In the plain layout the cipher does not double the offset text, so its eight characters fit,
    // and the operand is stored as a double and returns without loss.
    EXPECT_EQ(pl.records[0].variable.offsetText, "12345678");
    EXPECT_EQ(pl.records[1].command.operandValue[0], c.command.operandValue[0]);
}

TEST(RecordCodec, OperandValueTextFormat) {
    // Fifteen significant digits are kept, so 9999.999999999999 rounds to 10000. The exponent form
    // starts at 1E15 and below 0.00001: 0.0000099 becomes 9.9E-6.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {12.5, "12.5"},
        {-3, "-3"},
        {100, "100"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.00001, "0.00001"},
        {0.0000099, "9.9E-6"},
        {1e-6, "1E-6"},
        {-2.5e-7, "-2.5E-7"},
        {123456789012345, "123456789012345"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456, "1.23456789012346E15"},
        {1e20, "1E20"},
        {-1e15, "-1E15"},
        {9999.999999999999, "10000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatOperandValue(c.value), c.text) << c.value;
        const auto back = parseOperandValue(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        // Texts are compared, not doubles, since 1/3 cut to 15 digits reads back as a slightly
        // different number.
        EXPECT_EQ(formatOperandValue(*back), c.text);
    }
}

TEST(RecordCodec, OperandValueTextReader) {
    EXPECT_EQ(parseOperandValue("12,5"), 12.5);
    EXPECT_EQ(parseOperandValue("12.5"), 12.5);
    EXPECT_EQ(parseOperandValue("1E-6"), 1e-6);
    EXPECT_EQ(parseOperandValue("1e20"), 1e20);
    EXPECT_EQ(parseOperandValue("2,5E3"), 2500.0);
    EXPECT_EQ(parseOperandValue(" +4 "), 4.0);
    // Point and comma both serve as the decimal mark, but a text may hold just one mark. The whole
    // text must be a number, with no second sign or letters behind it, and 1E999 is refused
    // because it exceeds a double.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1,2.3", "12x", "+-1", "--1", "1E999"}) {
        EXPECT_FALSE(parseOperandValue(bad).has_value()) << bad;
    }
    EXPECT_EQ(parseNumberText("-12"), -12);
    EXPECT_EQ(parseNumberText("9999"), 9999);
    for (const char* bad : {"", "1x", "12.5", "99999999999", "-", "\x01"}) {
        EXPECT_FALSE(parseNumberText(bad).has_value()) << bad;
    }
}

TEST(RecordCodec, VariantFromTheExtension) {
    // Upper and lower case count alike, and a bare ".ssi" is plain too, where std::filesystem
    // would see a name without an extension.
    for (const char* name : {"a.SSI", "a.ssi", "a.Ssi", "dir/x.sSi", "dir\\cockpit.SSI", ".ssi"}) {
        EXPECT_EQ(variantForFileName(name), FileVariant::Plain) << name;
    }
    // Names without .ssi at the very end, even the empty one, fall to the encoded layout; in
    // "dir.ssi/file" the ending belongs to the folder.
    for (const char* name : {"a.ssc", "a.bin", "a", "x.ssi.bak", "dir.ssi/file", "a.ssix", ""}) {
        EXPECT_EQ(variantForFileName(name), FileVariant::Encoded) << name;
    }
}

// Overwrites an enciphered field of an encoded record with the cipher text of `plain`.
void putEnciphered(std::vector<std::uint8_t>& b, std::size_t off, const std::string& key,
                   const std::string& plain) {
    // The key must be that of the variable the record belongs to, or the decoder would read a text
    // other than plain. Older letters behind a shorter text stay in place, as the length byte
    // leaves them out.
    const std::string c = encipherField(key, plain);
    b[off] = static_cast<std::uint8_t>(c.size());
    std::memcpy(&b[off + 1], c.data(), c.size());
}

TEST(RecordCodec, FieldsThatDoNotConvertStopTheDecodeAtTheirRecord) {
    // One good file is encoded, and each case spoils one field in its own copy. The decoder must
    // keep the records before the spoiled one and name that one by index and byte: the operand
    // text in record 2 is reported at 2 * 304 = 608.
    const auto good = encodeCompiledFile(sampleScript(false), FileVariant::Encoded);
    const struct {
        const char* what;
        std::size_t record;
        void (*spoil)(std::vector<std::uint8_t>&, std::size_t);
        const char* expected;
    } cases[] = {
        {"number text", 5,
         [](std::vector<std::uint8_t>& b, std::size_t off) {
             putEnciphered(b, off + 32, recordKey(5), "1x");
         },
         "variable number \"1x\""},
        {"operand text", 2,
         [](std::vector<std::uint8_t>& b, std::size_t off) {
             // These two bytes are no number, and the message must show them escaped instead of
             // carrying raw control characters.
             putEnciphered(b, off + 201, recordKey(0), "\x01\xff");
         },
         "operand value 2 \"\\x01\\xFF\""},
        {"NaN command kind", 4,
         [](std::vector<std::uint8_t>& b, std::size_t off) {
             const auto nan = std::bit_cast<std::uint64_t>(std::nan(""));
             for (int i = 0; i < 8; ++i)
                 b[off + 144 + i] = static_cast<std::uint8_t>(nan >> (8 * i));
         },
         "command kind holds nan"},
        {"huge node id", 3,
         [](std::vector<std::uint8_t>& b, std::size_t off) {
             // 3e9 is exact as a double but greater than 2147483647, the largest 32-bit id.
             const auto big = std::bit_cast<std::uint64_t>(3e9);
             for (int i = 0; i < 8; ++i)
                 b[off + 8 + i] = static_cast<std::uint8_t>(big >> (8 * i));
         },
         "node id holds 3000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.spoil(bytes, c.record * 304);
        const DecodedFile file = decodeCompiledFile(bytes, FileVariant::Encoded);
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.records.size(), c.record);
        EXPECT_NE(file.error.find("record " + std::to_string(c.record) + " at byte " +
                                  std::to_string(c.record * 304)),
                  std::string::npos)
            << file.error;
        EXPECT_NE(file.error.find(c.expected), std::string::npos) << file.error;
    }
}

TEST(RecordCodec, OddInputsDecodeWithoutReadingPastTheirFields) {
    // A length byte above the capacity counts as the capacity; a kind byte other than 0 is a
    // command; a partial last record is counted, not read.
    auto b = encodeCompiledFile(sampleScript(true), FileVariant::Plain);
    // Following the 200 would read on into the fields after the name; the decoder takes 14
    // characters instead.
    b[132 + 12] = 200;
    b[400 + 129] = 7;
    b.resize(b.size() + 123, 0xEE);
    const DecodedFile file = decodeCompiledFile(b, FileVariant::Plain);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.records[0].variable.name.size(), 14u);
    EXPECT_EQ(file.records[1].kind, 1);
    EXPECT_EQ(file.trailingBytes, 123u);

    EXPECT_EQ(decodeCompiledFile({}, FileVariant::Plain).version, 0);
    // The first byte is the version, so this is one whole record of version 3. The version is
    // still reported, but no record is decoded and the file is not ok.
    const std::vector<std::uint8_t> v3(400, 3);
    const DecodedFile old = decodeCompiledFile(v3, FileVariant::Plain);
    EXPECT_EQ(old.version, 3);
    EXPECT_TRUE(old.records.empty());
    EXPECT_FALSE(old.ok());
}

}  // namespace
}  // namespace kivo
