// Phase 2 of the compiler for VAR lines: the attribute states, the value ranges, the link-kind
// rules and the name and number tables.
#include "authoring/compilation.h"

#include <cstdio>

#include "authoring/keywords.h"

namespace kivo::authoring::detail {

// Reads a VAR line token by token and, at its end, turns the collected values into a variable of
// the document. attributeToken is a state machine on attr_: the number comes first, then attribute
// keywords, whose values go into var_ while given_ records which attributes were seen.
// finishVariable passes those marks to checkLinkRules, refuses a repeated number or name through
// declaredTwice, and enters the variable in the tables. A false result means the error is already
// in the log. var_, given_ and offset_ carry the line from call to call, so they must start fresh
// for each VAR line.
bool Compilation::attributeToken(const Token& t) {
    // The checks run from kind to wholeness to range, so 5.5 gives message 77 and 300 against
    // 0..255 gives 85. The range is compared as double before the cast, because converting a
    // double that does not fit int64_t is undefined. `out` is written only on success.
    auto integer = [&](const Token& tok, IntegerRange range, int64_t& out) {
        const Operand op = readOperand(tok);
        if (op.kind != 4) return tokenError(84, tok);
        if (!isWhole(op.value)) return tokenError(77, tok);
        if (op.value < static_cast<double>(range.low) ||
            op.value > static_cast<double>(range.high)) {
            return tokenError(85, tok);
        }
        out = static_cast<int64_t>(op.value);
        return true;
    };
    auto once = [&](Attribute a) { return (given_ & bit(a)) == 0; };
    int64_t v = 0;
    switch (attr_) {
        case AttrState::ExpectNumber: {
            const Operand op = readOperand(t);
            if (op.kind != 4) return tokenError(75, t);
            if (!isWhole(op.value)) return tokenError(77, t);
            // This bound is what lets finishVariable use the number as an index into
            // declaredLine_.
            if (op.value < 0 || op.value > 9999) return tokenError(78, t);
            var_.number = static_cast<int32_t>(op.value);
            attr_ = AttrState::Attribute;
            return true;
        }
        case AttrState::Attribute:
            switch (t.code) {
                case kw::Static:
                    // STATIC takes no value, so it is checked and marked at once and attr_ stays
                    // at Attribute. The other marked attributes test for a repeat only in their
                    // value state, so a second DIGIT is reported at the value after it, not at the
                    // keyword.
                    if (!once(Attribute::Static)) return tokenError(79, t);
                    given_ |= bit(Attribute::Static);
                    // The sign of the stored number carries STATIC: 12 becomes -12. Code that
                    // needs the plain number has to take the absolute value, as finishVariable
                    // does.
                    var_.number = -var_.number;
                    return true;
                case kw::Link:
                    attr_ = AttrState::LinkValue;
                    return true;
                case kw::Type:
                    attr_ = AttrState::TypeValue;
                    return true;
                case kw::Input:
                    attr_ = AttrState::InputValue;
                    return true;
                case kw::Output:
                    attr_ = AttrState::OutputValue;
                    return true;
                case kw::Comment:
                    attr_ = AttrState::Description;
                    return true;
                case kw::Value:
                    attr_ = AttrState::InitialValue;
                    return true;
                case kw::Offset:
                    attr_ = AttrState::OffsetValue;
                    return true;
                case kw::Name:
                    attr_ = AttrState::NameValue;
                    return true;
                // The keywords from here to Device share the IntegerValue state. pendingAttribute_
                // remembers which one was read, since the next call sees only the value token.
                case kw::PosL:
                    pendingAttribute_ = Attribute::PosL;
                    break;
                case kw::PosC:
                    pendingAttribute_ = Attribute::PosC;
                    break;
                case kw::PosR:
                    pendingAttribute_ = Attribute::PosR;
                    break;
                case kw::Digit:
                    pendingAttribute_ = Attribute::Digit;
                    break;
                case kw::Numbers:
                    pendingAttribute_ = Attribute::Numbers;
                    break;
                case kw::Aceleration:
                    pendingAttribute_ = Attribute::Aceleration;
                    break;
                case kw::Length:
                    pendingAttribute_ = Attribute::Length;
                    break;
                case kw::Device:
                    pendingAttribute_ = Attribute::Device;
                    break;
                default:
                    return tokenError(76, t);
            }
            attr_ = AttrState::IntegerValue;
            return true;
        case AttrState::LinkValue:
            if (!once(Attribute::Link)) return tokenError(79, t);
            if (!isLinkKeyword(t.code)) return tokenError(80, t);
            // The link kind is computed from the keyword code, so a code of 200 would become kind
            // 1. Renumbering the link keywords would change the kinds stored in the document;
            // isLinkKeyword has to run first to keep other codes out.
            var_.linkKind = t.code - 199;
            given_ |= bit(Attribute::Link);
            break;
        case AttrState::TypeValue:
            if (!once(Attribute::Type)) return tokenError(79, t);
            // A word that is also a keyword is refused as a TYPE text, even when it is short
            // enough.
            if (t.code != kw::None) return tokenError(81, t);
            if (t.text.size() >= 3) return tokenError(82, t);
            var_.typeText = std::string(t.text);
            given_ |= bit(Attribute::Type);
            break;
        case AttrState::InputValue:
        case AttrState::OutputValue: {
            // INPUT and OUTPUT both write ioNumber, so either mark blocks both: INPUT 5 OUTPUT 6
            // fails at the 6.
            if (!once(Attribute::Input) || !once(Attribute::Output)) return tokenError(79, t);
            const bool input = attr_ == AttrState::InputValue;
            // INPUT also takes "#" and one digit: "#3" stores type text "U" and number 3, while
            // "#7" gives message 83. A longer token such as "#12" does not match here and goes to
            // the plain integer check.
            if (input && t.text.size() == 2 && t.text[0] == '#' && t.text[1] >= '0' &&
                t.text[1] <= '9') {
                if (t.text[1] < '1' || t.text[1] > '4') return tokenError(83, t);
                var_.typeText = "U";
                v = t.text[1] - '0';
            } else if (!integer(t, {0, input ? 287 : 255}, v)) {
                return false;
            }
            var_.ioNumber = static_cast<int32_t>(v);
            given_ |= bit(input ? Attribute::Input : Attribute::Output);
            break;
        }
        case AttrState::IntegerValue: {
            const Attribute a = pendingAttribute_;
            if (!once(a)) return tokenError(79, t);
            // LENGTH accepts a set of separate values, not a range, so it cannot use the integer
            // helper: 3 lies between valid lengths and still gives message 86.
            if (a == Attribute::Length) {
                const Operand op = readOperand(t);
                if (op.kind != 4) return tokenError(84, t);
                if (!isWhole(op.value)) return tokenError(77, t);
                if (op.value != 1 && op.value != 2 && op.value != 4 && op.value != 8) {
                    return tokenError(86, t);
                }
                var_.length = static_cast<int32_t>(op.value);
            } else {
                // 0 to 1023 holds for PosL, PosR and Aceleration; the lines below replace the
                // upper end for the others. An attribute added to this state gets 1023 unless it
                // is given its own line.
                IntegerRange range{0, 1023};
                if (a == Attribute::PosC) range.high = 65535;
                if (a == Attribute::Digit) range.high = 255;
                if (a == Attribute::Numbers) range.high = 63;
                if (a == Attribute::Device) range.high = 127;
                if (!integer(t, range, v)) return false;
                const auto value = static_cast<int32_t>(v);
                switch (a) {
                    case Attribute::PosL:
                        var_.posL = value;
                        break;
                    case Attribute::PosC:
                        var_.posC = value;
                        break;
                    case Attribute::PosR:
                        var_.posR = value;
                        break;
                    case Attribute::Digit:
                        var_.firstDigit = value;
                        break;
                    case Attribute::Numbers:
                        var_.digitCount = value;
                        break;
                    case Attribute::Aceleration:
                        var_.acceleration = value;
                        break;
                    // Only Device arrives here, as Length was handled above. A new integer
                    // attribute needs its own case, or its value would land in var_.device.
                    default:
                        var_.device = value;
                        break;
                }
            }
            given_ |= bit(a);
            break;
        }
        case AttrState::InitialValue:
            if (!once(Attribute::Value)) return tokenError(79, t);
            // The full 32-bit range minus its two ends.
            if (!integer(t, {-2147483647LL, 2147483646LL}, v)) return false;
            var_.initialValue = static_cast<int32_t>(v);
            // The flag tells an explicit VALUE 0 from a line that gives no VALUE.
            var_.hasInitialValue = 1;
            given_ |= bit(Attribute::Value);
            break;
        case AttrState::OffsetValue: {
            if (!once(Attribute::Offset)) return tokenError(79, t);
            if (t.code == kw::None) {
                // Hexadecimal is tried first; text that does not parse as such falls through to
                // the decimal check. Both paths end at the same limit, 65535.
                if (auto hex = parseHexInteger(t.text)) {
                    if (*hex > 65535) return tokenError(85, t);
                    v = *hex;
                } else if (!integer(t, {0, 65535}, v)) {
                    return false;
                }
            } else {
                return tokenError(84, t);
            }
            // The number is kept beside its text because checkLinkRules takes the number, and
            // finishVariable may write the text again in hexadecimal once the whole line, and with
            // it the link kind, is known.
            offset_ = v;
            var_.offsetText = std::to_string(v);
            given_ |= bit(Attribute::Offset);
            break;
        }
        case AttrState::NameValue: {
            if (!once(Attribute::Name)) return tokenError(79, t);
            if (t.text.size() >= 15) return tokenError(82, t);
            for (char c : t.text) {
                const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '_';
                if (!ok) return tokenError(117, t);
            }
            var_.name = std::string(t.text);
            given_ |= bit(Attribute::Name);
            break;
        }
        case AttrState::Description: {
            // Only comment text can follow "//". Carriage returns at its end are left out: in
            // the variable's text they would be taken for the line's end when it is read again.
            std::string_view text = t.text.substr(0, 40);
            while (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            var_.description = std::string(text);
            break;
        }
    }
    // Value states that succeed leave the switch to get here, so the next token is read as an
    // attribute keyword again.
    attr_ = AttrState::Attribute;
    return true;
}

// Checks come before changes: a line refused here adds no node and enters neither its number nor
// its name in the tables.
bool Compilation::finishVariable() {
    if (int message = checkLinkRules(var_, given_, offset_); message != 0)
        return lineError(message);
    const int32_t k = var_.linkKind;
    // These kinds show the offset as "$" and four hexadecimal digits, so OFFSET 3008 becomes
    // "$0BC0". With offsets up to 65535 the text takes five characters and fits buf.
    if (k == 1 || k == 2 || k == 12) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(offset_));
        var_.offsetText = buf;
    }
    const int32_t number = var_.number < 0 ? -var_.number : var_.number;
    if (const std::uint32_t first = declaredLine_[static_cast<std::size_t>(number)]; first != 0) {
        return declaredTwice(std::to_string(number), first);
    }
    std::string key;
    // Unnamed variables stay out of the name table; otherwise the second one would clash with the
    // first on an empty key.
    if (!var_.name.empty()) {
        // Names are compared in upper case, so "Speed" and "SPEED" count as the same name, while
        // var_.name keeps the spelling typed.
        key = upper(var_.name);
        if (const auto found = names_.find(key); found != names_.end()) {
            // The table gives the number of the earlier variable, and declaredLine_ turns that
            // into its line.
            return declaredTwice(var_.name, declaredLine_[static_cast<std::size_t>(found->second)]);
        }
    }
    // Declared also when no node is made any more, so that later duplicates are still found.
    if (building_) current_ = doc_.appendVariable(var_);
    // line_ counts from 0, but the table holds 1-based lines because 0 means undeclared.
    declaredLine_[static_cast<std::size_t>(number)] = static_cast<std::uint32_t>(line_ + 1);
    if (!key.empty()) names_.emplace(std::move(key), number);
    return true;
}

// "AB - " + message 97, and where the number or name was declared first.
bool Compilation::declaredTwice(const std::string& what, std::uint32_t firstLine) {
    lineError(97, what + " - ");
    errorNote(messageText(texts_, kMessageFirstDeclared) + " " + std::to_string(firstLine) + ": " +
              std::string(lineText(firstLine)));
    return false;
}

}  // namespace kivo::authoring::detail
