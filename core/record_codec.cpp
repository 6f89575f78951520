#include "core/record_codec.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/codes.h"

namespace kivo {
namespace {

// Offsets of the plain record and of its two parts.
namespace plain {
// These offsets count from the start of the record. The display text has bytes 8 to 128, room for
// its length byte and at most 120 characters before the kind byte.
constexpr std::size_t kNodeId = 4;
constexpr std::size_t kDisplayText = 8;
constexpr std::size_t kKind = 129;
constexpr std::size_t kVariable = 132;  // the 144-byte variable record
constexpr std::size_t kCommand = 280;   // the 120-byte command record
namespace var {
// Offsets in this block count from plain::kVariable, so the variable number lies at byte 132 + 8 =
// 140 of the record.
constexpr std::size_t kFilled = 0;
constexpr std::size_t kNodeId = 4;
constexpr std::size_t kNumber = 8;
constexpr std::size_t kName = 12;
constexpr std::size_t kLinkKind = 28;
constexpr std::size_t kDescription = 32;
constexpr std::size_t kInitialValue = 76;
constexpr std::size_t kHasInitialValue = 80;
constexpr std::size_t kOffsetText = 81;
constexpr std::size_t kLength = 104;
constexpr std::size_t kDevice = 108;
constexpr std::size_t kIoNumber = 112;
constexpr std::size_t kTypeText = 116;
// Six int32 values fill bytes 120 to 143, exactly up to the end of the 144-byte variable record.
constexpr std::size_t kFirstDigit = 120;  // then digitCount, acceleration, posL, posC, posR
}  // namespace var
namespace cmd {
// Offsets in this block count from plain::kCommand. The operand values take bytes 64 to 95 and the
// kinds 96 to 111, so the operator follows directly at 112.
constexpr std::size_t kFilled = 0;
constexpr std::size_t kParentId = 4;
constexpr std::size_t kCommandKind = 8;
constexpr std::size_t kComment = 12;
constexpr std::size_t kFunctionCode = 56;
constexpr std::size_t kOperandValue = 64;  // four doubles
constexpr std::size_t kOperandKind = 96;   // four int32
constexpr std::size_t kOperator = 112;
}  // namespace cmd
}  // namespace plain

// Offsets of the encoded record: variable fields in bytes 24 to 135, command fields after.
namespace enc {
// Unlike the plain blocks, all offsets here count from the start of the record. Node id and kind
// are doubles of eight bytes each.
constexpr std::size_t kNodeId = 8;
constexpr std::size_t kKind = 16;
constexpr std::size_t kVarFilled = 24;
constexpr std::size_t kVarNodeId = 28;
// An enciphered text needs a length byte and two letters per character. Bytes 32 to 42 therefore
// have room for a number of at most five characters.
constexpr std::size_t kNumber = 32;
constexpr std::size_t kName = 43;
constexpr std::size_t kLinkKind = 72;
constexpr std::size_t kInitialValue = 76;
constexpr std::size_t kHasInitialValue = 80;
constexpr std::size_t kOffsetText = 81;
constexpr std::size_t kLength = 96;
constexpr std::size_t kDevice = 100;
constexpr std::size_t kIoNumber = 104;
constexpr std::size_t kTypeText = 108;
constexpr std::size_t kFirstDigit = 112;  // then digitCount, acceleration, posL, posC, posR
constexpr std::size_t kCmdFilled = 136;
constexpr std::size_t kParentId = 140;
constexpr std::size_t kCommandKind = 144;
constexpr std::size_t kFunctionCode = 152;
constexpr std::size_t kOperand1Text = 160;
constexpr std::size_t kOperand2Text = 201;
constexpr std::size_t kOperandValue3 = 248;  // operand values 3 and 4
// The kinds are doubles here and not int32 as in the plain layout, so they step by eight bytes and
// end at 295, just before the operator.
constexpr std::size_t kOperandKind = 264;    // four doubles
constexpr std::size_t kOperator = 296;
}  // namespace enc

// Writes little-endian fields into a zeroed record. On a little-endian machine a field is
// copied as it is in memory (a compiler writes tens of thousands of records per file).
class RecordWriter {
public:
    // Nothing here checks bounds: the caller must supply a buffer that holds the whole record.
    // Bytes between the fields are not written, which is why the buffer has to be zeroed
    // beforehand.
    explicit RecordWriter(std::uint8_t* record) : p_(record) {}
    void u8(std::size_t off, std::uint8_t v) { p_[off] = v; }
    void i32(std::size_t off, int32_t v) { put(off, static_cast<std::uint32_t>(v)); }
    void f64(std::size_t off, double v) { put(off, std::bit_cast<std::uint64_t>(v)); }
    // string[capacity]: a length byte and `capacity` character bytes; longer text is cut.
    void str(std::size_t off, std::size_t capacity, std::string_view text) {
        // The length must fit its one byte, so a capacity may not exceed 255. With capacity 3,
        // "ABCDE" is stored as the byte 3 and "ABC".
        const std::size_t n = text.size() < capacity ? text.size() : capacity;
        p_[off] = static_cast<std::uint8_t>(n);
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (n != 0) std::memcpy(p_ + off + 1, text.data(), n);
    }

private:
    template <class Unsigned>
    void put(std::size_t off, Unsigned v) {
        if constexpr (std::endian::native == std::endian::little) {
            // memcpy works at any alignment; a cast pointer would not, as a record can start
            // anywhere in the caller's buffer.
            std::memcpy(p_ + off, &v, sizeof v);
        } else {
            // Lowest byte first, the same as the branch above produces: 0x01020304 becomes 04 03
            // 02 01.
            for (std::size_t i = 0; i < sizeof v; ++i)
                p_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    std::uint8_t* p_;
};

class RecordReader {
public:
    // Keeps the pointer but neither the size nor a copy. The bytes must outlive the reader, and
    // their number must be checked before; decodeRecord does this.
    explicit RecordReader(std::span<const std::uint8_t> record) : p_(record.data()) {}
    std::uint8_t u8(std::size_t off) const { return p_[off]; }
    int32_t i32(std::size_t off) const { return static_cast<int32_t>(get<std::uint32_t>(off)); }
    double f64(std::size_t off) const { return std::bit_cast<double>(get<std::uint64_t>(off)); }
    // A length byte above the capacity is taken as the capacity.
    std::string str(std::size_t off, std::size_t capacity) const {
        std::string out;
        str(off, capacity, out);
        return out;
    }
    // The same into `out`, reusing its storage.
    void str(std::size_t off, std::size_t capacity, std::string& out) const {
        std::size_t n = p_[off];
        // Without this limit a damaged length byte would pull the following fields, or bytes past
        // the record, into the text.
        if (n > capacity) n = capacity;
        out.assign(reinterpret_cast<const char*>(p_ + off + 1), n);
    }

private:
    // Little-endian fields; on a little-endian machine read as they are in memory (a runtime
    // loads tens of thousands of records at each start).
    template <class Unsigned>
    Unsigned get(std::size_t off) const {
        Unsigned v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p_ + off, sizeof v);
        } else {
            for (std::size_t i = 0; i < sizeof v; ++i)
                v |= static_cast<Unsigned>(static_cast<Unsigned>(p_[off + i]) << (8 * i));
        }
        return v;
    }
    const std::uint8_t* p_;
};

// Quotes a text for an error line, showing bytes outside printable ASCII as \xNN.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // The quote and the backslash are escaped too, so the end of the quoted text and a real
        // escape can be told apart from the content: a quote appears as \x22.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Whole numbers held as doubles are truncated toward zero; NaN and values outside the 32-bit
// range have no integer and fail.
std::optional<int32_t> truncToInt32(double d) {
    // The bounds are exclusive and one beyond the lowest integer because the fraction is dropped
    // afterwards: -2147483648.9 still gives -2147483648. NaN fails both comparisons, so the
    // negated test refuses it; casting such values would be undefined behaviour.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return std::nullopt;
    return static_cast<int32_t>(d);
}

}  // namespace

// Expects a zeroed buffer of a full plain record. A non-null variable decides the kind; otherwise
// the command is dereferenced and must not be null. The parent id comes from the parts and not
// from the command record, so a caller can supply its own.
void encodePlainRecord(std::uint8_t* out, const PlainRecordParts& rec) {
    RecordWriter w(out);
    w.u8(0, kFileVersion);
    w.i32(plain::kNodeId, rec.nodeId);
    w.str(plain::kDisplayText, kDisplayTextCapacity, rec.displayText);
    w.u8(plain::kKind, rec.variable != nullptr ? 0 : 1);
    if (rec.variable != nullptr) {
        const VariableRecord& v = *rec.variable;
        RecordWriter p(out + plain::kVariable);
        p.u8(plain::var::kFilled, v.filled);
        p.i32(plain::var::kNodeId, 0);  // the loader sets it from the record's node id
        p.i32(plain::var::kNumber, v.number);
        p.str(plain::var::kName, kNameCapacity, v.name);
        p.i32(plain::var::kLinkKind, v.linkKind);
        p.str(plain::var::kDescription, kDescriptionCapacity, v.description);
        p.i32(plain::var::kInitialValue, v.initialValue);
        p.u8(plain::var::kHasInitialValue, v.hasInitialValue);
        p.str(plain::var::kOffsetText, kOffsetTextCapacity, v.offsetText);
        p.i32(plain::var::kLength, v.length);
        p.i32(plain::var::kDevice, v.device);
        p.i32(plain::var::kIoNumber, v.ioNumber);
        p.str(plain::var::kTypeText, kTypeTextCapacity, v.typeText);
        const int32_t tail[6] = {v.firstDigit, v.digitCount, v.acceleration,
                                 v.posL,       v.posC,       v.posR};
        for (std::size_t i = 0; i < 6; ++i)
            p.i32(plain::var::kFirstDigit + 4 * i, tail[i]);
    } else {
        const CommandRecord& c = *rec.command;
        RecordWriter p(out + plain::kCommand);
        p.u8(plain::cmd::kFilled, c.filled);
        p.i32(plain::cmd::kParentId, rec.parentId);
        p.i32(plain::cmd::kCommandKind, c.commandKind);
        p.str(plain::cmd::kComment, kCommentCapacity, c.comment);
        p.i32(plain::cmd::kFunctionCode, c.functionCode);
        for (std::size_t i = 0; i < 4; ++i) {
            p.f64(plain::cmd::kOperandValue + 8 * i, c.operandValue[i]);
            p.i32(plain::cmd::kOperandKind + 4 * i, c.operandKind[i]);
        }
        p.i32(plain::cmd::kOperator, c.op);
    }
}

namespace {

// Hands over pointers into rec without copying the record. Exactly one of the two is set, chosen
// by the record's kind; the parent id is passed for variables too but is not used there.
void encodePlain(std::uint8_t* out, const FileRecord& rec) {
    encodePlainRecord(out, {rec.nodeId, rec.displayText, rec.isVariable() ? &rec.variable : nullptr,
                            rec.isVariable() ? nullptr : &rec.command, rec.command.parentId});
}

// Fills `rec`, a default-constructed record.
void decodePlain(const RecordReader& r, FileRecord& rec) {
    // Fills just the half that belongs to the kind, so the other half keeps its defaults; this is
    // why rec must be fresh. This layout has no field that can fail to convert.
    rec.nodeId = r.i32(plain::kNodeId);
    r.str(plain::kDisplayText, kDisplayTextCapacity, rec.displayText);
    // A nonzero kind byte is normalised to 1. startsVariable makes the same test, and the two must
    // stay alike.
    rec.kind = r.u8(plain::kKind) == 0 ? 0 : 1;
    if (rec.isVariable()) {
        VariableRecord& v = rec.variable;
        const std::size_t b = plain::kVariable;
        v.filled = r.u8(b + plain::var::kFilled);
        v.nodeId = r.i32(b + plain::var::kNodeId);
        v.number = r.i32(b + plain::var::kNumber);
        r.str(b + plain::var::kName, kNameCapacity, v.name);
        v.linkKind = r.i32(b + plain::var::kLinkKind);
        r.str(b + plain::var::kDescription, kDescriptionCapacity, v.description);
        v.initialValue = r.i32(b + plain::var::kInitialValue);
        v.hasInitialValue = r.u8(b + plain::var::kHasInitialValue);
        r.str(b + plain::var::kOffsetText, kOffsetTextCapacity, v.offsetText);
        v.length = r.i32(b + plain::var::kLength);
        v.device = r.i32(b + plain::var::kDevice);
        v.ioNumber = r.i32(b + plain::var::kIoNumber);
        r.str(b + plain::var::kTypeText, kTypeTextCapacity, v.typeText);
        int32_t* tail[6] = {&v.firstDigit, &v.digitCount, &v.acceleration,
                            &v.posL,       &v.posC,       &v.posR};
        for (std::size_t i = 0; i < 6; ++i)
            *tail[i] = r.i32(b + plain::var::kFirstDigit + 4 * i);
    } else {
        CommandRecord& c = rec.command;
        const std::size_t b = plain::kCommand;
        c.filled = r.u8(b + plain::cmd::kFilled);
        c.parentId = r.i32(b + plain::cmd::kParentId);
        c.commandKind = r.i32(b + plain::cmd::kCommandKind);
        r.str(b + plain::cmd::kComment, kCommentCapacity, c.comment);
        c.functionCode = r.i32(b + plain::cmd::kFunctionCode);
        for (std::size_t i = 0; i < 4; ++i) {
            c.operandValue[i] = r.f64(b + plain::cmd::kOperandValue + 8 * i);
            c.operandKind[i] = r.i32(b + plain::cmd::kOperandKind + 4 * i);
        }
        c.op = r.i32(b + plain::cmd::kOperator);
    }
}

// An enciphered field: the cipher text of `text` cut at `capacity` characters of plain text,
// i.e. 2 * capacity letters. Cutting the cipher text equals enciphering the cut plain text,
// because each letter pair depends only on the bytes before it.
void writeEnciphered(RecordWriter& w, std::size_t off, std::size_t capacity, std::string_view key,
                     std::string_view text) {
    // The stored length byte counts cipher letters, not characters: five characters are stored
    // with length 10.
    w.str(off, 2 * capacity, encipherField(key, text.substr(0, capacity)));
}

std::string readEnciphered(const RecordReader& r, std::size_t off, std::size_t capacity,
                           std::string_view key) {
    return decipherField(key, r.str(off, 2 * capacity));
}

// The display text, the description and the comment are not written in this layout, so they are at
// their defaults after decoding. The variable number, name, offset text and first two operand
// values are enciphered. A change of a field's type or place here needs the same change in
// decodeEncoded.
void encodeEncoded(std::uint8_t* out, const FileRecord& rec, std::string_view key) {
    RecordWriter w(out);
    w.u8(0, kFileVersion);
    w.f64(enc::kNodeId, rec.nodeId);
    w.f64(enc::kKind, rec.isVariable() ? 0.0 : 1.0);
    if (rec.isVariable()) {
        const VariableRecord& v = rec.variable;
        w.u8(enc::kVarFilled, v.filled);
        w.i32(enc::kVarNodeId, 0);
        // The number is enciphered as decimal text, which parseNumberText reads back.
        writeEnciphered(w, enc::kNumber, kEncodedNumberCapacity, key, std::to_string(v.number));
        writeEnciphered(w, enc::kName, kEncodedNameCapacity, key, v.name);
        w.i32(enc::kLinkKind, v.linkKind);
        w.i32(enc::kInitialValue, v.initialValue);
        w.u8(enc::kHasInitialValue, v.hasInitialValue);
        writeEnciphered(w, enc::kOffsetText, kEncodedOffsetTextCapacity, key, v.offsetText);
        w.i32(enc::kLength, v.length);
        w.i32(enc::kDevice, v.device);
        w.i32(enc::kIoNumber, v.ioNumber);
        w.str(enc::kTypeText, kTypeTextCapacity, v.typeText);
        const int32_t tail[6] = {v.firstDigit, v.digitCount, v.acceleration,
                                 v.posL,       v.posC,       v.posR};
        for (std::size_t i = 0; i < 6; ++i)
            w.i32(enc::kFirstDigit + 4 * i, tail[i]);
    } else {
        const CommandRecord& c = rec.command;
        w.u8(enc::kCmdFilled, c.filled);
        w.i32(enc::kParentId, c.parentId);
        w.f64(enc::kCommandKind, c.commandKind);
        w.f64(enc::kFunctionCode, c.functionCode);
        // The first two operand values pass through text of 15 significant digits, so
        // 0.30000000000000004 is stored as "0.3". Operand values 3 and 4 are written as doubles
        // and keep their exact bits.
        writeEnciphered(w, enc::kOperand1Text, kEncodedOperandCapacity, key,
                        formatOperandValue(c.operandValue[0]));
        writeEnciphered(w, enc::kOperand2Text, kEncodedOperandCapacity, key,
                        formatOperandValue(c.operandValue[1]));
        w.f64(enc::kOperandValue3, c.operandValue[2]);
        w.f64(enc::kOperandValue3 + 8, c.operandValue[3]);
        for (std::size_t i = 0; i < 4; ++i)
            w.f64(enc::kOperandKind + 8 * i, c.operandKind[i]);
        w.f64(enc::kOperator, c.op);
    }
}

// Decodes an encoded record into `rec`, a default-constructed record; returns the first field
// that does not convert in `error`.
void decodeEncoded(const RecordReader& r, std::string_view key, std::string& error,
                   FileRecord& rec) {
    // Keeps the first error and lets decoding go on with 0 in the bad field, so the record is
    // usable only if error is still empty at the end. A fraction is no error: 3.7 gives 3.
    auto whole = [&](double d, const char* field) -> int32_t {
        const auto n = truncToInt32(d);
        if (!n && error.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", d);
            error = std::string(field) + " holds " + text + ", not a 32-bit whole number";
        }
        return n.value_or(0);
    };
    rec.nodeId = whole(r.f64(enc::kNodeId), "node id");
    // Anything but zero, NaN included, makes a command record. startsVariable must decide the same
    // way, or the key would not match the record.
    rec.kind = r.f64(enc::kKind) == 0.0 ? 0 : 1;
    if (rec.isVariable()) {
        VariableRecord& v = rec.variable;
        v.filled = r.u8(enc::kVarFilled);
        v.nodeId = r.i32(enc::kVarNodeId);
        const std::string numberText = readEnciphered(r, enc::kNumber, kEncodedNumberCapacity, key);
        // A wrong key typically shows up here first, as text that is not a number, since the name
        // and the offset text are accepted whatever they contain.
        if (const auto n = parseNumberText(numberText)) {
            v.number = *n;
        } else if (error.empty()) {
            error = "the enciphered variable number " + quoted(numberText) + " is not a number";
        }
        v.name = readEnciphered(r, enc::kName, kEncodedNameCapacity, key);
        v.linkKind = r.i32(enc::kLinkKind);
        v.initialValue = r.i32(enc::kInitialValue);
        v.hasInitialValue = r.u8(enc::kHasInitialValue);
        v.offsetText = readEnciphered(r, enc::kOffsetText, kEncodedOffsetTextCapacity, key);
        v.length = r.i32(enc::kLength);
        v.device = r.i32(enc::kDevice);
        v.ioNumber = r.i32(enc::kIoNumber);
        r.str(enc::kTypeText, kTypeTextCapacity, v.typeText);
        int32_t* tail[6] = {&v.firstDigit, &v.digitCount, &v.acceleration,
                            &v.posL,       &v.posC,       &v.posR};
        for (std::size_t i = 0; i < 6; ++i)
            *tail[i] = r.i32(enc::kFirstDigit + 4 * i);
    } else {
        CommandRecord& c = rec.command;
        c.filled = r.u8(enc::kCmdFilled);
        c.parentId = r.i32(enc::kParentId);
        c.commandKind = whole(r.f64(enc::kCommandKind), "command kind");
        c.functionCode = whole(r.f64(enc::kFunctionCode), "function code");
        const std::size_t textOffsets[2] = {enc::kOperand1Text, enc::kOperand2Text};
        // These two operands are text and can fail to parse; the message counts them from 1.
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string text =
                readEnciphered(r, textOffsets[i], kEncodedOperandCapacity, key);
            if (const auto d = parseOperandValue(text)) {
                c.operandValue[i] = *d;
            } else if (error.empty()) {
                error = "the enciphered operand value " + std::to_string(i + 1) + " " +
                        quoted(text) + " is not a number";
            }
        }
        c.operandValue[2] = r.f64(enc::kOperandValue3);
        c.operandValue[3] = r.f64(enc::kOperandValue3 + 8);
        static const char* const kindNames[4] = {"operand kind 1", "operand kind 2",
                                                 "operand kind 3", "operand kind 4"};
        for (std::size_t i = 0; i < 4; ++i) {
            c.operandKind[i] = whole(r.f64(enc::kOperandKind + 8 * i), kindNames[i]);
        }
        c.op = whole(r.f64(enc::kOperator), "operator");
    }
}

// True when the record at the cursor is a variable record (the key changes to its own).
bool startsVariable(std::span<const std::uint8_t> bytes, FileVariant variant) {
    // Looks at the kind before the record is decoded, because the key must be in place by then.
    // The span must already have the full record size.
    const RecordReader r(bytes);
    return variant == FileVariant::Plain ? r.u8(plain::kKind) == 0 : r.f64(enc::kKind) == 0.0;
}

}  // namespace

// The extension .SSI in upper or lower case selects the plain layout; other names, or none, select
// the encoded one. The folder part is cut off first, so "a.ssi/run" has no extension and is
// Encoded, while "a/run.Ssi" is Plain.
FileVariant variantForFileName(std::string_view fileName) {
    const auto slash = fileName.find_last_of("/\\");
    const std::string_view base =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return FileVariant::Encoded;
    const std::string_view ext = base.substr(dot);
    if (ext.size() != 4) return FileVariant::Encoded;
    const char want[] = ".SSI";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        // Changes ASCII letters only, so the result does not depend on the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != want[i]) return FileVariant::Encoded;
    }
    return FileVariant::Plain;
}

// Adds one record at the end of out and moves the cursor on. For the kinds variable, command,
// command, variable from position 0, the first three records use recordKey(0) and the last uses
// recordKey(3), because commands count as positions too.
void appendRecord(std::vector<std::uint8_t>& out, const FileRecord& rec, FileVariant variant,
                  RecordCursor& cursor) {
    const std::size_t start = out.size();
    // The zero fill gives the unwritten gaps a fixed content. The data pointer is taken after this
    // call, since growing may move the buffer.
    out.resize(start + recordSize(variant), 0);
    if (rec.isVariable()) cursor.key = recordKey(cursor.position);
    if (variant == FileVariant::Plain) {
        encodePlain(out.data() + start, rec);
    } else {
        encodeEncoded(out.data() + start, rec, cursor.key);
    }
    ++cursor.position;
}

// Mirrors appendRecord and must be called for the records in the same order. A wrong size returns
// before the cursor is touched; a field that does not convert still advances it, and the result
// then holds a partly filled record beside the error.
RecordDecodeResult decodeRecord(std::span<const std::uint8_t> bytes, FileVariant variant,
                                RecordCursor& cursor) {
    RecordDecodeResult result;
    if (bytes.size() != recordSize(variant)) {
        result.error = "a record of " + std::to_string(bytes.size()) + " bytes instead of " +
                       std::to_string(recordSize(variant));
        return result;
    }
    // The plain layout does not use the key, but the cursor is kept up to date for both variants.
    if (startsVariable(bytes, variant)) cursor.key = recordKey(cursor.position);
    const RecordReader r(bytes);
    if (variant == FileVariant::Plain) {
        decodePlain(r, result.record);
    } else {
        decodeEncoded(r, cursor.key, result.error, result.record);
    }
    ++cursor.position;
    return result;
}

std::vector<std::uint8_t> encodeCompiledFile(std::span<const FileRecord> records,
                                             FileVariant variant) {
    std::vector<std::uint8_t> out;
    out.reserve(records.size() * recordSize(variant));
    RecordCursor cursor;
    for (const FileRecord& rec : records)
        appendRecord(out, rec, variant, cursor);
    return out;
}

// An empty input gives no records and no error. The version is taken from the first byte of the
// file, which is also byte 0 of the first record, and a mismatch stops before anything is decoded.
DecodedFile decodeCompiledFile(std::span<const std::uint8_t> bytes, FileVariant variant) {
    DecodedFile file;
    if (bytes.empty()) return file;
    file.version = bytes[0];
    if (file.version != kFileVersion) {
        file.error = "file version " + std::to_string(file.version) + " instead of " +
                     std::to_string(kFileVersion);
        return file;
    }
    const std::size_t size = recordSize(variant);
    // An incomplete record at the end is not an error but is reported by its size: with records of
    // 400 bytes, 1000 bytes give two records and 200 trailing bytes.
    const std::size_t whole = bytes.size() / size;
    file.trailingBytes = bytes.size() % size;
    file.records.reserve(whole);
    RecordCursor cursor;
    for (std::size_t i = 0; i < whole; ++i) {
        RecordDecodeResult r = decodeRecord(bytes.subspan(i * size, size), variant, cursor);
        // Decoding stops at the first bad record. Those before it stay in the result, so a caller
        // must look at error even when records are present.
        if (!r.ok()) {
            file.error = "record " + std::to_string(i) + " at byte " + std::to_string(i * size) +
                         ": " + r.error;
            break;
        }
        file.records.push_back(std::move(r.record));
    }
    return file;
}

// Writes the shortest form of the value rounded to 15 significant digits: plain decimals for
// exponents -5 to 14, otherwise a form with E. So 0.00001 stays "0.00001", 0.000001 becomes "1E-6"
// and 1e15 becomes "1E15".
std::string formatOperandValue(double value) {
    // These cases must leave first, as the code below takes the text apart by position and needs
    // digits there. The test for zero also turns -0.0 into "0".
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    // 15 significant digits, correctly rounded and independent of the C locale.
    char buf[64];
    // One digit before the point and 14 after it make 15. The longest result has 22 characters, so
    // the buffer cannot run out.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddddddddddddde+XX"
    const bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    const auto e = s.find('e');
    std::string digits;
    // Collects the digits without the point: 1.25 arrives as "1.25000000000000e+00" and leaves
    // "125" with exponent 0.
    digits.push_back(s[0]);
    digits.append(s.substr(2, e - 2));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    std::string_view expText = s.substr(e + 1);
    // std::from_chars does not accept a leading "+", which to_chars writes for exponents of zero
    // and above.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // The exponent tells how many digits stand before the point. For 1200 the digits are "12"
        // and four are needed, so two zeros are added; for 1.25 one is needed and the rest follows
        // the point.
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out.push_back('.');
            out.append(digits, intDigits);
        }
    } else {
        out += "0.";
        // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go between the
        // point and the digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

namespace {

// The digits of a number text without blanks and without one leading "+"; nullopt for an empty
// text or "+-".
std::optional<std::string_view> numberBody(std::string_view text) {
    text = trimSpaces(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would lose its plus and be read as -5. "++5" needs no test,
        // since the plus that is left makes std::from_chars fail.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Reads a number with either a point or a comma as decimal sign, whatever the locale: "1,5" gives
// 1.5. The INF and NAN texts of formatOperandValue are accepted as well.
std::optional<double> parseOperandValue(std::string_view text) {
    const auto body = numberBody(text);
    if (!body) return std::nullopt;
    text = *body;
    std::string s(text);
    for (char& c : s) {
        if (c == ',') c = '.';
    }
    double value = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    // Both tests are needed: the first catches text without a number and values out of range such
    // as "1E999", the second catches leftovers such as "1.5x" or the second comma in "1,5,0".
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// Takes whole decimal numbers of 32 bits. "12.5" is refused because reading stops at the point,
// and "2147483648" because it does not fit.
std::optional<int32_t> parseNumberText(std::string_view text) {
    const auto body = numberBody(text);
    if (!body) return std::nullopt;
    text = *body;
    int32_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kivo
