// Phase 2 of the compiler for everything but VAR lines: assignments, functions, IF, ELSE,
// CALL, comments and the block lines "{" and "}".
#include "authoring/compilation.h"

#include "authoring/function_rules.h"
#include "authoring/keywords.h"

namespace kivo::authoring::detail {
namespace {

bool isOperatorCharacter(char c) {
    return c == '=' || c == '<' || c == '>' || c == '+' || c == '-' || c == '*' || c == '/';
}

// A word that failed as an operand because the spaces around an operator were left out:
// "V0001=1", "V0002+1", "=1". A word of operator characters only ("==") is a wrong operator, and
// one holding "//" a comment marker without its space; neither is this case.
bool holdsOperator(std::string_view word) {
    if (word.find("//") != std::string_view::npos) return false;
    bool other = false;
    bool inside = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (!isOperatorCharacter(c)) {
            other = true;
        } else if (c != '-' || i > 0) {  // a leading "-" is a sign
            inside = true;
        }
    }
    return other && inside;
}

}  // namespace

bool Compilation::firstToken(const Token& t) {
    cmd_ = CommandRecord{};
    cmdNames_ = 0;
    isIf_ = false;
    switch (t.code) {
        case kw::None: {
            const Operand op = readOperand(t);
            if (op.kind == 0 && holdsOperator(t.text)) {
                return tokenError(kMessageSpacesAroundOperators, t);
            }
            if (op.kind == 0 || op.kind == 4) return tokenError(73, t);
            if (depth_ == 0) return tokenError(74, t);
            setOperand(0, op, t);
            state_ = State::ExpectEquals;
            return true;
        }
        case kw::Var:
            var_ = VariableRecord{};
            given_ = 0;
            offset_ = 0;
            state_ = State::Declaration;
            attr_ = AttrState::ExpectNumber;
            return true;
        case kw::If:
            if (depth_ == 0) return tokenError(74, t);
            cmd_.operandKind[0] = 2;  // the condition is computed as into C0
            isIf_ = true;
            state_ = State::ExpectSource;
            return true;
        case kw::Else:
        case kw::Call:
            if (depth_ == 0) return tokenError(74, t);
            state_ = t.code == kw::Else ? State::Else : State::CallTarget;
            return true;
        case kw::Open:
            state_ = State::Open;
            return true;
        case kw::Close:
            state_ = State::Close;
            return true;
        default:
            return true;  // a lone keyword that starts no statement is ignored
    }
}

bool Compilation::nextToken(const Token& t) {
    switch (state_) {
        case State::Declaration:
            if (depth_ > 0) return tokenError(74, t);
            return attributeToken(t);
        case State::Else:
            if (commentMarker(t)) return true;
            return tokenError(87, t);
        case State::ExpectEquals:
            if (t.code == kw::None && holdsOperator(t.text)) {
                return tokenError(kMessageSpacesAroundOperators, t);
            }
            if (t.code != kw::Equal) return tokenError(88, t);
            state_ = State::ExpectSource;
            return true;
        case State::CallTarget: {
            const Operand op = readOperand(t);
            if (op.kind != 3) return tokenError(89, t);
            setOperand(0, op, t);
            state_ = State::CallParameter;
            return true;
        }
        case State::CallParameter: {
            if (commentMarker(t)) return true;
            const Operand op = readOperand(t);
            if (op.kind == 0) return tokenError(90, t);
            setOperand(1, op, t);
            if (op.kind == 2) return tokenError(91, t);
            state_ = State::CallComplete;
            return true;
        }
        case State::ExpectSource: {
            if (isFunctionKeyword(t.code) && !isIf_) {
                cmd_.functionCode = t.code - 300;
                state_ = State::FirstArgument;
                return true;
            }
            // An IF reads its left operand here: what it misses is the comparison's shape, not
            // the assignment's that message 92 shows.
            if (t.code != kw::None) {
                return tokenError(isIf_ && !isFunctionKeyword(t.code) ? kMessageIfComparison : 93,
                                  t);
            }
            const Operand op = readOperand(t);
            if (op.kind == 0) return badValue(t, 92);
            setOperand(1, op, t);
            const int32_t dest = cmd_.operandKind[0];
            if ((dest == 1 || dest == 3) && op.kind == 2) return tokenError(91, t);
            state_ = State::ExpectOperator;
            return true;
        }
        case State::ExpectOperator: {
            if (commentMarker(t)) return true;
            if (t.code == kw::None) {
                if (isIf_ && (readOperand(t).kind != 0 || holdsOperator(t.text))) {
                    return tokenError(kMessageIfComparison, t);
                }
                // "+1": a sign read as the operator's place
                const bool signed_ = t.text.size() > 1 && (t.text[0] == '+' || t.text[0] == '-');
                if (holdsOperator(t.text) || signed_) {
                    return tokenError(kMessageSpacesAroundOperators, t);
                }
                if (readOperand(t).kind != 0) return tokenError(92, t);
            }
            if (cmd_.operandKind[0] == 2) {
                const bool logical = t.code == kw::And || t.code == kw::Or;
                if (cmd_.operandKind[1] == 2 && !logical) return tokenError(94, t);
                if (!logical && !isComparison(t.code)) return tokenError(94, t);
            } else if (!(t.code >= kw::Plus && t.code <= kw::Or)) {
                return tokenError(92, t);
            }
            cmd_.op = t.code - (isIf_ ? 104 : 100);
            state_ = State::SecondSource;
            return true;
        }
        case State::SecondSource: {
            const Operand op = readOperand(t);
            if (op.kind == 0) return badValue(t, 90);
            setOperand(2, op, t);
            const int32_t dest = cmd_.operandKind[0];
            if ((dest == 1 || dest == 3) && op.kind == 2) return tokenError(91, t);
            state_ = State::Complete;
            return true;
        }
        case State::FirstArgument:
        case State::OneArgument:
        case State::TwoArguments: {
            if (state_ != State::FirstArgument && commentMarker(t)) return true;
            const Operand op = readOperand(t);
            if (op.kind == 0) return tokenError(90, t);
            const int slot =
                state_ == State::FirstArgument ? 1 : (state_ == State::OneArgument ? 2 : 3);
            setOperand(slot, op, t);
            state_ = slot == 1 ? State::OneArgument
                               : (slot == 2 ? State::TwoArguments : State::ThreeArguments);
            return true;
        }
        case State::Complete:
        case State::CallComplete:
        case State::ThreeArguments:
            if (commentMarker(t)) return true;
            return tokenError(87, t);
        case State::Comment:
            if (t.code != kw::CommentText) return tokenError(87, t);
            cmd_.comment = std::string(t.text.substr(0, 40));
            state_ = commentReturn_;
            return true;
        default:
            return tokenError(74, t);
    }
}

// A word where a value belongs. In an IF's left operand it is most often the whole comparison
// written without spaces ("IF V0001=1"); elsewhere a word with an operator inside is an operation
// written without spaces; anything else is just not a value.
bool Compilation::badValue(const Token& t, int message) {
    if (isIf_ && (state_ == State::ExpectSource || holdsOperator(t.text))) {
        return tokenError(kMessageIfComparison, t);
    }
    if (holdsOperator(t.text)) return tokenError(kMessageSpacesAroundOperators, t);
    return tokenError(message, t);
}

void Compilation::setOperand(int slot, const Operand& op, const Token& t) {
    cmd_.operandKind[slot] = op.kind;
    if (op.byName) {
        references_.push_back(t.text);
        cmd_.operandValue[slot] = -static_cast<double>(references_.size());
        cmdNames_ |= static_cast<std::uint8_t>(1u << slot);
    } else {
        cmd_.operandValue[slot] = op.value;
        cmdNames_ &= static_cast<std::uint8_t>(~(1u << slot));
    }
}

bool Compilation::endOfLine() {
    switch (state_) {
        case State::None:
            return true;
        case State::Declaration:
            if (depth_ > 0) return lineError(74);
            // An attribute keyword whose value is missing would otherwise vanish silently.
            if (attr_ != AttrState::Attribute && attr_ != AttrState::ExpectNumber &&
                attr_ != AttrState::Description) {
                return lineError(102);
            }
            if (!finishVariable()) return false;
            break;
        case State::Else:
            makeCommand(4);
            break;
        case State::Open:
            if (previous_ != State::Declaration && previous_ != State::IfDone &&
                previous_ != State::Else && previous_ != State::Failed) {
                return lineError(98);
            }
            if (depth_ == kMaxBlockDepth) return lineError(kMessageTooDeep);
            blocks_[static_cast<std::size_t>(++depth_)] = current_;
            break;
        case State::Close:
            if (previous_ == State::Declaration || previous_ == State::IfDone ||
                previous_ == State::Else || depth_ == 0) {
                return lineError(99);
            }
            if (excessDepth_ > 0) {
                --excessDepth_;
                break;
            }
            current_ = blocks_[static_cast<std::size_t>(depth_--)];
            break;
        case State::CallParameter:
        case State::CallComplete:
            makeCommand(5);
            break;
        case State::ExpectOperator:
        case State::Complete:
            if (isIf_) {
                // The left operand took the place of the source: move the operands down.
                cmd_.operandKind[0] = cmd_.operandKind[1];
                cmd_.operandValue[0] = cmd_.operandValue[1];
                cmd_.operandKind[1] = cmd_.operandKind[2];
                cmd_.operandValue[1] = cmd_.operandValue[2];
                cmd_.operandKind[2] = 0;
                cmd_.operandValue[2] = 0;
                cmdNames_ = static_cast<std::uint8_t>((cmdNames_ >> 1) & 0x3);
                makeCommand(3);
                state_ = State::IfDone;
            } else {
                makeCommand(1);
            }
            break;
        case State::OneArgument:
        case State::TwoArguments:
        case State::ThreeArguments:
            if (!finishFunction()) return false;
            break;
        default:
            return lineError(102);
    }
    previous_ = state_;
    return true;
}

bool Compilation::finishFunction() {
    const FunctionSignature* sig = functionSignature(cmd_.functionCode);
    const int count = state_ == State::OneArgument ? 1 : (state_ == State::TwoArguments ? 2 : 3);
    if (sig == nullptr || count != sig->argumentCount) return lineError(100);
    if ((sig->destinationKinds & (1u << cmd_.operandKind[0])) == 0) return lineError(91);
    for (int i = 1; i <= count; ++i) {
        if ((sig->argumentKinds & (1u << cmd_.operandKind[i])) == 0) return lineError(91);
    }
    if (sig->wholeConstants) {
        for (int i = 1; i <= count; ++i) {
            if (cmd_.operandKind[i] == 4 && !isWhole(cmd_.operandValue[i])) return lineError(101);
        }
    }
    makeCommand(2);
    return true;
}

void Compilation::makeCommand(int32_t kind) {
    if (!building_) return;
    cmd_.commandKind = kind;
    // Command texts are made in Phase 3, once names are resolved.
    current_ = doc_.appendCommand(blocks_[static_cast<std::size_t>(depth_)], cmd_, false);
    if (nameSlots_.size() < doc_.nodeSlots()) {
        nameSlots_.resize(doc_.nodeSlots() * 2, 0);
        nodeLines_.resize(nameSlots_.size(), 0);
    }
    nameSlots_[static_cast<std::size_t>(current_)] = cmdNames_;
    nodeLines_[static_cast<std::size_t>(current_)] = static_cast<std::uint32_t>(line_ + 1);
}

// After a line with an error the next line is read as if this one had been right, as far as can
// be told: a "{" or "}" line still opens or closes its block (so the braces that follow stay
// paired and the lines inside are checked at their depth); any other line leaves the state
// Failed, which takes the "{" or "}" after it as written.
void Compilation::recoverAfterError() {
    building_ = false;
    if (state_ == State::Open) {
        if (depth_ < kMaxBlockDepth) {
            blocks_[static_cast<std::size_t>(++depth_)] = current_;
        } else {
            ++excessDepth_;
        }
        previous_ = State::Open;
    } else if (state_ == State::Close) {
        if (excessDepth_ > 0) {
            --excessDepth_;
        } else if (depth_ > 0) {
            current_ = blocks_[static_cast<std::size_t>(depth_--)];
        }
        previous_ = State::Close;
    } else {
        previous_ = State::Failed;
    }
}

}  // namespace kivo::authoring::detail
