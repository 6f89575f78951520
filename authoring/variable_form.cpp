/*
 * Converts between a variable record and the texts of its dialog, and checks those texts before
 * they become a record again. The link kind decides which fields count: one table of bit masks
 * feeds variableFieldsUsed, which the conversion, the clearing of fields and the checks share.
 * checkVariableForm runs the checks in a fixed order through a Checks object that keeps the first
 * refusal, and fills a new record on the way. The document is only read, and the record is meant
 * for use only when the result says accepted.
 */
#include "authoring/variable_form.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "authoring/editor_messages.h"
#include "authoring/language_file.h"
#include "authoring/operand.h"
#include "core/codes.h"
#include "core/record_codec.h"

namespace kivo::authoring {

namespace {

using F = VariableField;

// Builds a mask with one bit per link kind: {1, 2, 12} gives 2 + 4 + 4096 = 4102. Kinds must stay
// below the bit width of unsigned.
constexpr unsigned kinds(std::initializer_list<int> list) {
    unsigned mask = 0;
    for (int k : list)
        mask |= 1u << k;
    return mask;
}

// For each field, the link kinds that use it.
struct FieldUse {
    VariableField field;
    unsigned linkKinds;
};
// Must agree with the cases of checkLinkFields: a field that a case reads but that is not listed
// for its kind is blanked by clearUnusedFields, and a whole number read from it would then be
// refused as empty. Kinds 0, 11 and 18 appear in no row and so use just the common fields.
constexpr FieldUse kFieldUse[] = {
    {F::Offset, kinds({1, 2, 3, 12})},
    {F::Length, kinds({1, 2, 12})},
    {F::Device, kinds({3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 19, 20, 21, 22})},
    {F::IoNumber, kinds({4, 5, 7, 8, 9, 10, 14, 15, 16, 19, 20, 22})},
    {F::Type, kinds({1, 2, 4, 6, 7, 9, 10, 12, 13, 14, 15, 17, 21})},
    {F::FirstDigit, kinds({6})},
    {F::DigitCount, kinds({1, 2, 6, 12})},
    {F::Acceleration, kinds({7, 10})},
    {F::PosL, kinds({8, 9, 14, 15, 19})},
    {F::PosC, kinds({8, 9, 14, 15, 19})},
    {F::PosR, kinds({8, 9, 14, 15, 19})},
};

constexpr unsigned kAlwaysUsed = fieldBit(F::Number) | fieldBit(F::Name) | fieldBit(F::Static) |
                                 fieldBit(F::Description) | fieldBit(F::InitialValue) |
                                 fieldBit(F::Link);

// Indexed by the value of VariableField, so the entries must keep the order of that enum.
constexpr int kMaxLength[kVariableFieldCount] = {4, 14, 0, 40, 40, 0, 20, 2, 4,
                                                 4, 2,  3, 2,  3,  4, 5,  4};

// The kinds that share the first case of checkLinkFields, where the length decides whether a digit
// count is allowed.
bool isFsuipc(int32_t kind) {
    return kind == 1 || kind == 2 || kind == 12;
}

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s) {
    return std::string(trimBlanks(s));
}

std::string range(int low, int high) {
    return " " + std::to_string(low) + ".." + std::to_string(high);
}

// The checks in their order; the first failure is kept and later checks do nothing.
class Checks {
public:
    explicit Checks(const VariableForm& form) : form_(form) {}

    bool failed() const { return failed_; }
    const FormRefusal& refusal() const { return refusal_; }

    bool refuse(VariableField f, int message, std::string detail = {}) {
        if (!failed_) refusal_ = {static_cast<int>(f), message, std::move(detail)};
        failed_ = true;
        return false;
    }

    // A whole number low..high in the field; an empty field is refused too.
    int32_t whole(VariableField f, int low, int high) {
        // After a failure the result is 0 and nothing more is checked, so callers can read field
        // after field without testing in between. The zeros do no harm, as a record with a refusal
        // is not accepted.
        if (failed_) return 0;
        const auto v = parseNumberText(form_[f]);
        if (!v || *v < low || *v > high) {
            refuse(f, kReasonWholeNumber, range(low, high));
            return 0;
        }
        return *v;
    }

    // "Tipo :" upper-cased, one of `allowed` ("" for empty).
    std::string type(std::initializer_list<std::string_view> allowed) {
        // On a mismatch the detail lists the choices: for {"", "K"} it reads ` "", K`, with the
        // empty choice shown as a pair of quotes.
        if (failed_) return {};
        const std::string t = upper(trimmed(form_[F::Type]));
        std::string list;
        for (std::string_view a : allowed) {
            if (t == a) return t;
            list += list.empty() ? " " : ", ";
            list += a.empty() ? "\"\"" : std::string(a);
        }
        refuse(F::Type, kReasonAllowed, list);
        return {};
    }

private:
    const VariableForm& form_;
    FormRefusal refusal_;
    bool failed_ = false;
};

// Allows up to 14 characters. An empty name passes, and checkVariableForm then skips the search
// for duplicates, so several variables can be without a name.
bool validName(std::string_view name) {
    if (name.size() >= 15) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

bool sameName(std::string_view a, std::string_view b) {
    return upper(a) == upper(b);
}

// The fields of the link kind: steps 4 of "OK".
void checkLinkFields(Checks& c, const VariableForm& form, VariableRecord& r) {
    const int32_t kind = form.linkKind;
    const unsigned used = variableFieldsUsed(kind);
    if (used & fieldBit(F::Device)) {
        // An empty device means 0. That has to be decided here, because whole() refuses an empty
        // field.
        r.device = trimmed(form[F::Device]).empty() ? 0 : c.whole(F::Device, 0, 127);
    }
    // A first value for the kinds that have a type field. Cases with a fixed set of choices
    // replace it with the result of c.type().
    if (used & fieldBit(F::Type)) r.typeText = upper(trimmed(form[F::Type]));
    // The centre has its own upper limit because kind 14 allows 65535 there, while the other kinds
    // with positions stop at 1023 like the two ends.
    auto positions = [&](int centreHigh) {
        r.posL = c.whole(F::PosL, 0, 1023);
        r.posC = c.whole(F::PosC, 0, centreHigh);
        r.posR = c.whole(F::PosR, 0, 1023);
    };
    switch (kind) {
        case 1:
        case 2:
        case 12: {
            // The "$" is tested here because parseHexInteger also takes "0x" and "x". "$0d70" is
            // stored as "$0D70", "0x0D70" is refused, and "$10000" is 65536 and so one too high.
            // Longer numbers are capped at 2^32 by the parser and therefore fail the same test.
            const std::string offset = upper(trimmed(form[F::Offset]));
            const auto value =
                offset.empty() || offset[0] != '$' ? std::nullopt : parseHexInteger(offset);
            if (!value || *value > 65535) {
                c.refuse(F::Offset, kReasonOffset);
                return;
            }
            r.offsetText = offset;  // kept as typed
            const std::string length = trimmed(form[F::Length]);
            if (length != "1" && length != "2" && length != "4" && length != "8") {
                c.refuse(F::Length, kReasonAllowed, " 1, 2, 4, 8");
                return;
            }
            // The text is one of four single digits by now, so subtracting '0' gives the number.
            r.length = length[0] - '0';
            // Length 8 requires a digit count of 0..8 and refuses type "1". The lengths 1, 2 and 4
            // are the reverse: the digit count must be empty, and the type may be empty or "1".
            if (r.length == 8) {
                if (r.typeText == "1") {
                    c.refuse(F::Type, kReasonMustBeEmpty);
                    return;
                }
                r.digitCount = c.whole(F::DigitCount, 0, 8);
            } else {
                if (!trimmed(form[F::DigitCount]).empty()) {
                    c.refuse(F::DigitCount, kReasonMustBeEmpty);
                    return;
                }
                r.typeText = c.type({"", "1"});
            }
            return;
        }
        case 3:
            // Here the offset is a plain decimal number, written out afresh from its value rather
            // than kept as typed. The device has already passed 0..127 above and is now narrowed
            // to 0 or 1; if the offset was refused, that refusal stands.
            r.offsetText = std::to_string(c.whole(F::Offset, 0, 9999));
            if (r.device != 0 && r.device != 1) c.refuse(F::Device, kReasonAllowed, " 0, 1");
            return;
        case 4:
            r.ioNumber = c.whole(F::IoNumber, 0, 287);
            return;
        case 5:
        case 22:
        case 9:
            r.ioNumber = c.whole(F::IoNumber, 0, 255);
            if (kind == 9) positions(1023);
            return;
        case 6:
            r.firstDigit = c.whole(F::FirstDigit, 0, 255);
            r.digitCount = c.whole(F::DigitCount, 0, 63);
            return;
        case 7:
            r.ioNumber = c.whole(F::IoNumber, 0, 287);
            r.acceleration = c.whole(F::Acceleration, 0, 1024);
            return;
        case 8: {
            // The input has two spellings: "#3" stores number 3 with type "U", a plain number
            // stores an empty type. This kind has no type field of its own, so typeText is free to
            // carry the mark, and variableFormFromRecord turns it back into "#".
            const std::string input = trimmed(form[F::IoNumber]);
            if (input.size() == 2 && input[0] == '#' && input[1] >= '1' && input[1] <= '4') {
                r.typeText = "U";
                r.ioNumber = input[1] - '0';
            } else {
                const auto v = parseNumberText(input);
                if (!v || *v < 0 || *v > 255) {
                    c.refuse(F::IoNumber, kReasonAnalogueInput);
                    return;
                }
                r.typeText.clear();
                r.ioNumber = *v;
            }
            positions(1023);
            return;
        }
        case 10:
            r.ioNumber = c.whole(F::IoNumber, 0, 287);
            r.acceleration = c.whole(F::Acceleration, 0, 1023);
            return;
        case 13:
        case 21:
            r.typeText = c.type({"", "K"});
            return;
        case 14:
            r.ioNumber = c.whole(F::IoNumber, 1, 3);
            r.typeText = c.type({"", "H"});
            positions(65535);
            return;
        case 15:
            r.ioNumber = c.whole(F::IoNumber, 1, 16);
            positions(1023);
            return;
        case 16:
            r.ioNumber = c.whole(F::IoNumber, 1, 7);
            return;
        case 17:
            r.typeText = c.type({"", "S"});
            return;
        case 19:
            r.ioNumber = c.whole(F::IoNumber, 1, 5);
            positions(1023);
            return;
        case 20:
            r.ioNumber = c.whole(F::IoNumber, 1, 6);
            return;
        default:  // 0, 11, 18: nothing more
            return;
    }
}

}  // namespace

// Cuts to at most `capacity` bytes without splitting a UTF-8 character. text[n] is the first byte
// to be dropped; while it is a continuation byte (10xxxxxx) the cut moves back. With capacity 4,
// "abc" followed by a two-byte character is cut at 3, giving "abc".
std::string fitText(std::string_view text, std::size_t capacity) {
    if (text.size() <= capacity) return std::string(text);
    std::size_t n = capacity;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

unsigned variableFieldsUsed(int32_t linkKind) {
    // Keeps the shift below within range. A kind outside the table uses no field at all, so
    // clearUnusedFields then empties the whole form.
    if (linkKind < 0 || linkKind >= kLinkKindCount) return 0;
    unsigned used = kAlwaysUsed;
    for (const FieldUse& u : kFieldUse) {
        if (u.linkKinds & (1u << linkKind)) used |= fieldBit(u.field);
    }
    return used;
}

int variableFieldMaxLength(VariableField field) {
    return kMaxLength[static_cast<int>(field)];
}

// Writes the fields first without regard to the link kind and lets clearUnusedFields blank the
// ones that don't apply, so that call has to stay last. A stored number of -5 shows as "5" with
// the static mark set.
VariableForm variableFormFromRecord(const VariableRecord& r) {
    VariableForm f;
    f.linkKind = r.linkKind;
    f.isStatic = r.number < 0;
    f[F::Number] = std::to_string(std::abs(r.number));
    f[F::Name] = r.name;
    f[F::Description] = r.description;
    // The flag tells an initial value of 0 from none; without it the field stays empty.
    if (r.hasInitialValue) f[F::InitialValue] = std::to_string(r.initialValue);
    f[F::Offset] = r.offsetText;
    f[F::Length] = std::to_string(r.length);
    f[F::Device] = std::to_string(r.device);
    f[F::IoNumber] = r.linkKind == 8 && r.typeText == "U" ? "#" + std::to_string(r.ioNumber)
                                                          : std::to_string(r.ioNumber);
    f[F::Type] = r.typeText;
    f[F::FirstDigit] = std::to_string(r.firstDigit);
    // The simulator kinds show digits only with length 8, where they are allowed.
    if (!isFsuipc(r.linkKind) || r.length == 8) f[F::DigitCount] = std::to_string(r.digitCount);
    f[F::Acceleration] = std::to_string(r.acceleration);
    f[F::PosL] = std::to_string(r.posL);
    f[F::PosC] = std::to_string(r.posC);
    f[F::PosR] = std::to_string(r.posR);
    clearUnusedFields(f);
    return f;
}

void clearUnusedFields(VariableForm& form) {
    const unsigned used = variableFieldsUsed(form.linkKind);
    for (int i = 0; i < kVariableFieldCount; ++i) {
        // The index into texts doubles as the bit number in the mask.
        if (!(used & (1u << i))) form.texts[static_cast<std::size_t>(i)].clear();
    }
}

VariableCheck checkVariableForm(const Document& doc, NodeIndex node, const VariableForm& form) {
    VariableCheck result;
    // Each later step asks failed() first, so the number is reported before the name, the name
    // before the initial value, and that before the link fields.
    Checks c(form);
    VariableRecord& r = result.record;
    r.filled = 1;
    // The record is built from scratch, so the id is carried over from the node being edited.
    r.nodeId = doc.variable(node).nodeId;
    r.linkKind = form.linkKind;

    // 1. The number, unique among the filled variables.
    const int32_t number = c.whole(F::Number, 0, kVariableCount - 1);
    // The other filled variable that matches, so that a refusal can name it: ": V0007".
    auto anotherFilled = [&](auto&& matches) -> const VariableRecord* {
        for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling) {
            const VariableRecord& other = doc.variable(i);
            // The node itself is skipped; otherwise keeping its own number or name would count as
            // a duplicate. Unfilled variables don't reserve anything.
            if (i != node && other.filled && matches(other)) return &other;
        }
        return nullptr;
    };
    auto usedBy = [](const VariableRecord& o) {
        std::string digits = std::to_string(std::abs(o.number));
        if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
        return ": V" + digits;
    };
    if (!c.failed()) {
        if (const VariableRecord* o = anotherFilled(
                [&](const VariableRecord& v) { return std::abs(v.number) == number; })) {
            c.refuse(F::Number, kReasonNumberUsed, usedBy(*o));
        }
    }
    // 2. The name: letters, digits and "_", unique without regard to case (as the compiler
    //    compares names, so the exported text compiles back).
    const std::string name = trimmed(form[F::Name]);
    if (!c.failed() && !validName(name)) c.refuse(F::Name, kReasonNameCharacters);
    if (!c.failed() && !name.empty()) {
        if (const VariableRecord* o =
                anotherFilled([&](const VariableRecord& v) { return sameName(v.name, name); })) {
            c.refuse(F::Name, kReasonNameUsed, usedBy(*o));
        }
    }
    // 3. The initial value: empty, or a whole number the compiler also takes.
    const std::string initial = trimmed(form[F::InitialValue]);
    if (!c.failed() && !initial.empty()) {
        const auto v = parseNumberText(initial);
        // Both ends of the 32-bit range are left out: -2147483648 and 2147483647 are refused.
        if (!v || *v < -2147483647 || *v > 2147483646) {
            c.refuse(F::InitialValue, kReasonInitialValue);
        } else {
            r.initialValue = *v;
            r.hasInitialValue = 1;
        }
    }
    // 4. The fields of the link kind.
    if (!c.failed()) {
        // Has to be tested before the call, because checkLinkFields would find no used fields for
        // an unknown kind and let it pass.
        if (form.linkKind < 0 || form.linkKind >= kLinkKindCount) {
            c.refuse(F::Link, kReasonAllowed, " 0..22");
        } else {
            checkLinkFields(c, form, r);
        }
    }
    if (c.failed()) {
        result.refusal = c.refusal();
        return result;
    }
    // 6. Static: the number stored negative.
    r.number = form.isStatic ? -number : number;
    r.name = name;
    // A description that is too long is shortened, not refused.
    r.description = fitText(form[F::Description], kDescriptionCapacity);
    result.accepted = true;
    return result;
}

}  // namespace kivo::authoring
