#include "authoring/compiler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "authoring/function_rules.h"
#include "authoring/keywords.h"
#include "authoring/link_rules.h"
#include "authoring/operand.h"
#include "authoring/tokenizer.h"
#include "core/codes.h"

namespace kivo::authoring {
namespace {

// How far the statement of the current line has been read.
enum class State {
    None,
    Declaration,
    Else,
    ExpectEquals,
    CallTarget,
    CallParameter,
    CallComplete,
    ExpectSource,
    ExpectOperator,
    SecondSource,
    Complete,
    FirstArgument,
    OneArgument,
    TwoArguments,
    ThreeArguments,
    Comment,
    Open,
    Close,
    IfDone,  // an IF line after its end: what "{" and "}" lines test
};

// Where the reading of a VAR line's attributes stands.
enum class AttrState {
    ExpectNumber,
    Attribute,
    LinkValue,
    TypeValue,
    InputValue,
    OutputValue,
    IntegerValue,
    InitialValue,
    OffsetValue,
    NameValue,
    Description,
};

struct IntegerRange {
    int64_t low;
    int64_t high;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Name table lookups by string_view, without building a std::string per reference.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameTable = std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>>;

constexpr std::size_t kMaxNameLength = 14;

std::string timeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

class Compilation {
public:
    Compilation(Document& doc, const LanguageTexts& texts, const CompileOptions& options,
                CompileResult& result)
        : doc_(doc), texts_(texts), options_(options), result_(result) {
        blocks_.fill(kNoNode);
    }

    void run(std::string_view source, const std::string& path);
    void logStart(const std::string& path);

private:
    // --- Phase 2 ---
    bool compileLine(std::size_t lineIndex);
    bool firstToken(const Token& t);
    bool nextToken(const Token& t);
    bool attributeToken(const Token& t);
    bool endOfLine();
    bool finishVariable();
    bool finishFunction();
    void makeCommand(int32_t kind);
    void setOperand(int slot, const Operand& op, const Token& t);
    bool commentMarker(const Token& t) {
        if (t.code != kw::Comment) return false;
        commentReturn_ = state_;
        state_ = State::Comment;
        return true;
    }
    // --- Phase 3 ---
    bool resolve();
    void textRemainingCommands(NodeIndex from);

    bool tokenError(int message, const Token& t) {
        lineError(message);
        result_.log.push_back(" ==> " + std::string(t.text));
        return false;
    }
    bool lineError(int message, std::string prefix = {}) {
        result_.message = message;
        result_.errorLine = line_ + 1;
        result_.log.push_back("ERROR! - " + prefix + messageText(texts_, message));
        result_.log.push_back("Line: " + std::to_string(line_ + 1) + " " +
                              std::string(lines_[line_]));
        return false;
    }

    Document& doc_;
    const LanguageTexts& texts_;
    const CompileOptions& options_;
    CompileResult& result_;

    std::vector<std::string_view> lines_;
    std::vector<Token> tokens_;
    std::vector<std::size_t> lineTokens_;  // index of each line's first token; one extra entry

    std::vector<std::string_view> references_;  // by-name operands, "&" included
    NameTable names_;                           // upper-cased name -> absolute number
    std::vector<std::uint8_t> declared_ = std::vector<std::uint8_t>(kVariableCount, 0);
    std::vector<std::uint8_t> nameSlots_;  // per node: bit s set when operand s is a name
    std::array<NodeIndex, kMaxBlockDepth + 1> blocks_{};
    int depth_ = 0;
    NodeIndex current_ = kNoNode;

    std::size_t line_ = 0;
    State state_ = State::None;
    State commentReturn_ = State::None;
    State previous_ = State::None;
    AttrState attr_ = AttrState::ExpectNumber;
    bool isIf_ = false;

    VariableRecord var_;
    unsigned given_ = 0;
    Attribute pendingAttribute_ = Attribute::Static;
    int64_t offset_ = 0;
    CommandRecord cmd_;
    std::uint8_t cmdNames_ = 0;
};

void Compilation::logStart(const std::string& path) {
    result_.log.push_back(options_.title);
    result_.log.push_back("Open file \"" + path + "\"");
    result_.log.push_back(options_.logTimeOfDay ? timeOfDay() : std::string());
    result_.log.push_back("Phase 1");
}

void Compilation::run(std::string_view source, const std::string& path) {
    const auto started = std::chrono::steady_clock::now();
    logStart(path);

    // Phase 1: every line cut into tokens, all held in memory.
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.push_back(line);
        start = end + 1;
    }
    lineTokens_.reserve(lines_.size() + 1);
    tokens_.reserve(source.size() / 6);
    for (std::string_view line : lines_) {
        lineTokens_.push_back(tokens_.size());
        tokenizeLine(line, tokens_);
    }
    lineTokens_.push_back(tokens_.size());
    result_.lines = lines_.size();
    result_.log.push_back("  .OK.");
    result_.log.push_back(" ");
    result_.log.push_back("Phase 2");
    std::size_t statementLines = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lineTokens_[i + 1] != lineTokens_[i]) ++statementLines;
    }
    doc_.reserve(statementLines);
    names_.reserve(std::min<std::size_t>(statementLines, kVariableCount));

    // Phase 2: check each line and build the nodes.
    for (line_ = 0; line_ < lines_.size(); ++line_) {
        if (options_.progress && (line_ & 1023) == 0) options_.progress();
        if (!compileLine(line_)) {
            textRemainingCommands(doc_.firstInPreOrder());
            return;
        }
    }
    if (depth_ != 0) {
        line_ = lines_.size();
        result_.message = 103;
        result_.errorLine = line_ + 1;
        result_.log.push_back("ERROR! - " + messageText(texts_, 103));
        result_.log.push_back("Line: " + std::to_string(line_ + 1) + " ");
        textRemainingCommands(doc_.firstInPreOrder());
        return;
    }
    result_.log.push_back("  .OK.");
    result_.log.push_back("");
    result_.log.push_back("Phase 3");

    if (!resolve()) return;

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    result_.failed = false;
    result_.log.push_back("  .OK.");
    result_.log.push_back("");
    result_.log.push_back("Total file lines : " + std::to_string(result_.lines));
    result_.log.push_back("Total KIVO vars  : " + std::to_string(result_.variables));
    result_.log.push_back("Time = " + std::to_string(elapsed / 60000) + ":" +
                          std::to_string(elapsed / 1000 % 60) + "," +
                          std::to_string(elapsed % 1000));
}

bool Compilation::compileLine(std::size_t i) {
    state_ = State::None;
    commentReturn_ = State::None;
    attr_ = AttrState::ExpectNumber;
    const std::size_t first = lineTokens_[i];
    const std::size_t last = lineTokens_[i + 1];
    for (std::size_t k = first; k < last; ++k) {
        const Token& t = tokens_[k];
        if (!(k == first ? firstToken(t) : nextToken(t))) return false;
    }
    return endOfLine();
}

bool Compilation::firstToken(const Token& t) {
    cmd_ = CommandRecord{};
    cmdNames_ = 0;
    isIf_ = false;
    switch (t.code) {
        case kw::None: {
            const Operand op = readOperand(t);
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
            if (t.code != kw::None) return tokenError(93, t);
            const Operand op = readOperand(t);
            if (op.kind == 0) return tokenError(92, t);
            setOperand(1, op, t);
            const int32_t dest = cmd_.operandKind[0];
            if ((dest == 1 || dest == 3) && op.kind == 2) return tokenError(91, t);
            state_ = State::ExpectOperator;
            return true;
        }
        case State::ExpectOperator: {
            if (commentMarker(t)) return true;
            if (t.code == kw::None && readOperand(t).kind != 0) return tokenError(92, t);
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
            if (op.kind == 0) return tokenError(90, t);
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

bool Compilation::attributeToken(const Token& t) {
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
            if (op.value < 0 || op.value > 9999) return tokenError(78, t);
            var_.number = static_cast<int32_t>(op.value);
            attr_ = AttrState::Attribute;
            return true;
        }
        case AttrState::Attribute:
            switch (t.code) {
                case kw::Static:
                    if (!once(Attribute::Static)) return tokenError(79, t);
                    given_ |= bit(Attribute::Static);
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
            var_.linkKind = t.code - 199;
            given_ |= bit(Attribute::Link);
            break;
        case AttrState::TypeValue:
            if (!once(Attribute::Type)) return tokenError(79, t);
            if (t.code != kw::None) return tokenError(81, t);
            if (t.text.size() >= 3) return tokenError(82, t);
            var_.typeText = std::string(t.text);
            given_ |= bit(Attribute::Type);
            break;
        case AttrState::InputValue:
        case AttrState::OutputValue: {
            if (!once(Attribute::Input) || !once(Attribute::Output)) return tokenError(79, t);
            const bool input = attr_ == AttrState::InputValue;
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
            if (a == Attribute::Length) {
                const Operand op = readOperand(t);
                if (op.kind != 4) return tokenError(84, t);
                if (!isWhole(op.value)) return tokenError(77, t);
                if (op.value != 1 && op.value != 2 && op.value != 4 && op.value != 8) {
                    return tokenError(86, t);
                }
                var_.length = static_cast<int32_t>(op.value);
            } else {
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
            var_.hasInitialValue = 1;
            given_ |= bit(Attribute::Value);
            break;
        case AttrState::OffsetValue: {
            if (!once(Attribute::Offset)) return tokenError(79, t);
            if (t.code == kw::None) {
                if (auto hex = parseHexInteger(t.text)) {
                    if (*hex > 65535) return tokenError(85, t);
                    v = *hex;
                } else if (!integer(t, {0, 65535}, v)) {
                    return false;
                }
            } else {
                return tokenError(84, t);
            }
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
        case AttrState::Description:
            // Only comment text can follow "//".
            var_.description = std::string(t.text.substr(0, 40));
            break;
    }
    attr_ = AttrState::Attribute;
    return true;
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
                previous_ != State::Else) {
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
    cmd_.commandKind = kind;
    // Command texts are made in Phase 3, once names are resolved.
    current_ = doc_.appendCommand(blocks_[static_cast<std::size_t>(depth_)], cmd_, false);
    if (nameSlots_.size() < doc_.nodeSlots()) nameSlots_.resize(doc_.nodeSlots() * 2, 0);
    nameSlots_[static_cast<std::size_t>(current_)] = cmdNames_;
}

bool Compilation::finishVariable() {
    if (int message = checkLinkRules(var_, given_, offset_); message != 0)
        return lineError(message);
    const int32_t k = var_.linkKind;
    if (k == 1 || k == 2 || k == 12) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(offset_));
        var_.offsetText = buf;
    }
    const int32_t number = var_.number < 0 ? -var_.number : var_.number;
    if (declared_[static_cast<std::size_t>(number)]) {
        return lineError(97, std::to_string(number) + " - ");
    }
    std::string key;
    if (!var_.name.empty()) {
        key = upper(var_.name);
        if (names_.count(key) != 0) return lineError(97, var_.name + " - ");
    }
    current_ = doc_.appendVariable(var_);
    declared_[static_cast<std::size_t>(number)] = 1;
    if (!key.empty()) names_.emplace(std::move(key), number);
    return true;
}

bool Compilation::resolve() {
    doc_.rebuildNumberNames();
    std::size_t variables = 0;
    std::size_t visited = 0;
    for (NodeIndex i = doc_.firstInPreOrder(); i != kNoNode; i = doc_.nextInPreOrder(i)) {
        if (options_.progress && (++visited & 1023) == 0) options_.progress();
        if (doc_.node(i).isVariable) {
            ++variables;
            continue;
        }
        CommandRecord& c = doc_.command(i);
        const std::uint8_t slots = static_cast<std::size_t>(i) < nameSlots_.size()
                                       ? nameSlots_[static_cast<std::size_t>(i)]
                                       : 0;
        for (int s = 0; s < 4; ++s) {
            if (c.operandKind[s] != 3) continue;
            if (slots & (1u << s)) {
                const auto p = static_cast<std::size_t>(-c.operandValue[s]) - 1;
                const std::string_view reference = references_[p].substr(1);  // without "&"
                char key[kMaxNameLength];
                NameTable::const_iterator found = names_.end();
                if (reference.size() <= kMaxNameLength) {
                    for (std::size_t k = 0; k < reference.size(); ++k) {
                        const char ch = reference[k];
                        key[k] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
                    }
                    found = names_.find(std::string_view(key, reference.size()));
                }
                if (found == names_.end()) {
                    result_.message = 116;
                    result_.log.push_back(messageText(texts_, 116));
                    result_.log.push_back(" ==> " + upper(references_[p]));
                    result_.variables = variables;
                    textRemainingCommands(i);
                    return false;
                }
                c.operandValue[s] = found->second;
                nameSlots_[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(~(1u << s));
            }
            const double n = c.operandValue[s];
            if (!(isWhole(n) && n >= 0 && n < kVariableCount &&
                  declared_[static_cast<std::size_t>(n)])) {
                result_.message = 104;
                result_.log.push_back(messageText(texts_, 104));
                result_.log.push_back(" ==> V" + formatConstant(n));
                result_.variables = variables;
                textRemainingCommands(i);
                return false;
            }
        }
        doc_.refreshNode(i);
    }
    result_.variables = variables;
    return true;
}

// After an error: the commands not yet shown get their text as it stood before Phase 3 (a
// function's text is only made in Phase 3 and stays empty).
void Compilation::textRemainingCommands(NodeIndex from) {
    for (NodeIndex i = from; i != kNoNode; i = doc_.nextInPreOrder(i)) {
        if (!doc_.node(i).isVariable && doc_.command(i).commandKind != 2) doc_.refreshNode(i);
    }
}

}  // namespace

CompileResult compileSource(std::string_view source, const std::string& path, Document& doc,
                            const LanguageTexts& texts, const CompileOptions& options) {
    CompileResult result;
    Compilation c(doc, texts, options, result);
    c.run(source, path);
    return result;
}

CompileResult compileFile(const std::string& path, Document& doc, const LanguageTexts& texts,
                          const CompileOptions& options) {
    std::string source;
    std::string error;
    if (!readTextFile(path, source, &error)) {
        CompileResult result;
        Compilation c(doc, texts, options, result);
        c.logStart(path);
        result.message = kMessageUnreadable;
        result.log.push_back("ERROR! - " + messageText(texts, kMessageUnreadable) + ": " + error);
        return result;
    }
    return compileSource(source, path, doc, texts, options);
}

}  // namespace kivo::authoring
