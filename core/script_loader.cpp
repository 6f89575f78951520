#include "core/script_loader.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "core/codes.h"
#include "core/file_io.h"

namespace kivo {
namespace {

void logLine(Script& script, std::string_view line) {
    if (LogSink* log = script.log()) log->log(line);
}

void showMessage(UserMessages* messages, UserMessages::Icon icon, std::string_view text) {
    if (messages) messages->show(icon, kLoaderCaption, text);
}

// The driver class that serves a card link kind; nothing for the other kinds.
std::optional<CardClass> cardClassFor(int32_t linkKind) {
    if (isExpansionCardKind(linkKind)) return CardClass::Expansion;
    switch (static_cast<LinkKind>(linkKind)) {
        case LinkKind::UsbKeys:
            return CardClass::Keys;
        case LinkKind::UsbStepper:
            return CardClass::Stepper;
        case LinkKind::UsbServos:
            return CardClass::Servos;
        case LinkKind::UsbRelays:
            return CardClass::Relays;
        case LinkKind::UsbAnalogic:
            return CardClass::Analog;
        case LinkKind::UsbDcmotor:
            return CardClass::DcMotor;
        default:
            return std::nullopt;
    }
}

bool startsWith(std::string_view text, char upper, bool eitherCase) {
    if (text.empty()) return false;
    return text.front() == upper || (eitherCase && text.front() == upper - 'A' + 'a');
}

// Calls the driver's binding operation for the link kinds that have one.
void bindToDriver(CardDriver& d, const VariableRecord& def, TVariable& v) {
    switch (static_cast<LinkKind>(def.linkKind)) {
        case LinkKind::ZelcardSw:
            d.bindSwitch(def.ioNumber, startsWith(def.typeText, 'P', true) ? 1 : 0, v);
            break;
        case LinkKind::ZelcardEncoder:
            d.bindEncoder(def.ioNumber, def.typeText, def.acceleration, v);
            break;
        case LinkKind::ZelcardAnalogic:
        case LinkKind::UsbAnalogic:
            d.bindAnalog(def.ioNumber, def.posL, def.posC, def.posR, v);
            break;
        case LinkKind::ZelcardKeys:
        case LinkKind::UsbKeys:
            d.bindKeyVariable(v);
            break;
        case LinkKind::UsbStepper:
            d.bindStepper(def.ioNumber, startsWith(def.typeText, 'H', false) ? 1 : 0, def.posL,
                          def.posC, def.posR);
            break;
        default:
            break;  // outputs only: the driver is found and stored, nothing to bind
    }
}

// A later record with the same number takes the slot over: the slot leaves the link lists that
// the earlier definition put it in, so that no list serves a definition the slot no longer has.
void forgetEarlierBinding(Script& script, TVariable& v) {
    auto drop = [&v](std::vector<TVariable*>& list) { std::erase(list, &v); };
    drop(script.simulatorWrites);
    drop(script.simulatorReads);
    drop(script.zelpLink0);
    drop(script.zelpLink1);
    v.device = nullptr;
    v.isSubroutine = 0;
}

void bindVariables(Script& script, const std::string& fileName, CardDirectory* cards,
                   LoadResult& result) {
    const bool cardsEnabled = script.cardsEnabled.load();
    for (Tnodo* node = script.list().first; node != nullptr; node = node->nextSibling) {
        const VariableRecord& def = *node->variable;
        TVariable* slot = script.variable(def.number);
        if (slot == nullptr) {
            ++result.unboundVariables;
            logLine(script, "Variable number " + std::to_string(def.number) + " (node id " +
                                std::to_string(node->nodeId) + ") in " + fileName +
                                " is outside 0 to 9999; it is not bound");
            continue;
        }
        TVariable& v = *slot;
        if (v.used) {
            ++result.duplicateNumbers;
            logLine(script, "Variable " + v.numberText + " is defined again (node id " +
                                std::to_string(node->nodeId) + ") in " + fileName +
                                "; the later definition wins");
            forgetEarlierBinding(script, v);
        }
        v.node = node;
        v.definition = &def;
        v.used = 1;

        switch (static_cast<LinkKind>(def.linkKind)) {
            case LinkKind::FsuipcOut:
                script.simulatorWrites.push_back(&v);
                break;
            case LinkKind::FsuipcIn:
                script.simulatorReads.push_back(&v);
                break;
            case LinkKind::FsuipcInout:
                script.simulatorWrites.push_back(&v);
                script.simulatorReads.push_back(&v);
                break;
            case LinkKind::Zelp:
                (def.device == 0 ? script.zelpLink0 : script.zelpLink1).push_back(&v);
                break;
            case LinkKind::Subrutine:
                v.isSubroutine = 1;
                break;
            default:
                break;
        }

        const std::optional<CardClass> cls = cardClassFor(def.linkKind);
        if (!cls || !cardsEnabled || cards == nullptr) continue;
        v.device = cards->findCard(*cls, def.device);
        if (v.device != nullptr) bindToDriver(*v.device, def, v);
    }
    if (cardsEnabled && cards != nullptr) cards->initialiseSteppers();
}

int32_t absoluteNumber(int32_t n) {
    // INT32_MIN has no absolute value; it stays out of range and is reported when binding.
    return n == INT32_MIN ? n : (n < 0 ? -n : n);
}

void linkAfter(Tnodo* previous, Tnodo* node) {
    node->previous = previous;
    if (previous) previous->next = node;
}

}  // namespace

LoadResult loadScript(Script& script, const std::string& fileName, UserMessages* messages,
                      CardDirectory* cards) {
    logLine(script, "Loading KIVO Script :");
    logLine(script, fileName);
    std::string systemMessage;
    const auto bytes = readFileBytes(fileName, &systemMessage);
    if (!bytes) {
        showMessage(messages, UserMessages::Icon::Error,
                    "File I/O error. " + fileName + ": " + systemMessage);
        logLine(script, "File I/O error.");
        LoadResult result;
        result.status = LoadStatus::FileError;
        return result;
    }
    return loadScriptBytes(script, *bytes, fileName, messages, cards);
}

LoadResult loadScriptBytes(Script& script, std::span<const std::uint8_t> bytes,
                           const std::string& fileName, UserMessages* messages,
                           CardDirectory* cards) {
    LoadResult result;
    const int version = bytes.empty() ? 0 : bytes[0];
    if (version == 0) {
        result.status = LoadStatus::Empty;
        return result;
    }
    if (version != kFileVersion) {
        showMessage(messages, UserMessages::Icon::Error,
                    "File Version INVALID // Version invalida de fichero");
        result.status = LoadStatus::WrongVersion;
        return result;
    }
    const FileVariant variant = variantForFileName(fileName);
    result.variant = variant;

    const std::size_t size = recordSize(variant);
    const std::size_t whole = bytes.size() / size;
    result.trailingBytes = bytes.size() % size;

    tlnodo& list = script.list();
    Tnodo* previous = nullptr;
    Tnodo* previousVariable = nullptr;
    // The nearest earlier node with each node id: the node that a walk back through the file
    // order would meet first, found without walking (scripts have tens of thousands of nodes).
    std::unordered_map<int32_t, Tnodo*> latestById;
    latestById.reserve(whole);
    RecordCursor cursor;
    std::string firstDropped;

    for (std::size_t i = 0; i < whole; ++i) {
        RecordDecodeResult r = decodeRecord(bytes.subspan(i * size, size), variant, cursor);
        if (!r.ok()) {
            result.status = LoadStatus::ConversionError;
            result.error = "Load of " + fileName + " stopped at record " + std::to_string(i) +
                           " (byte " + std::to_string(i * size) + "): " + r.error;
            break;
        }
        ++result.records;
        FileRecord& rec = r.record;
        Tnodo* node = nullptr;
        if (rec.isVariable()) {
            rec.variable.number = absoluteNumber(rec.variable.number);
            rec.variable.nodeId = rec.nodeId;
            node = script.newVariableNode(rec.nodeId, rec.variable);
            linkAfter(previous, node);
            if (previousVariable == nullptr) {
                list.first = node;
            } else {
                previousVariable->nextSibling = node;
            }
            previousVariable = node;
            ++result.variables;
        } else {
            const auto parent = latestById.find(rec.command.parentId);
            if (parent == latestById.end()) {
                if (result.droppedCommands++ == 0) {
                    firstDropped = "record " + std::to_string(i) + " (node id " +
                                   std::to_string(rec.nodeId) + ", parent id " +
                                   std::to_string(rec.command.parentId) + ")";
                }
                continue;
            }
            node = script.newCommandNode(rec.nodeId, rec.command);
            linkAfter(previous, node);
            Tnodo* p = parent->second;
            if (p->firstChild == nullptr) {
                p->firstChild = node;
            } else {
                p->lastChild->nextSibling = node;
            }
            p->lastChild = node;
            ++result.commands;
        }
        latestById[node->nodeId] = node;
        previous = node;
    }
    list.last = previous;

    if (result.droppedCommands > 0) {
        logLine(script, std::to_string(result.droppedCommands) + " command(s) in " + fileName +
                            " have no parent before them and were dropped; the first is " +
                            firstDropped);
    }
    if (result.trailingBytes > 0) {
        logLine(script, "Ignored the last " + std::to_string(result.trailingBytes) + " bytes of " +
                            fileName + ": not a whole record of " + std::to_string(size) +
                            " bytes");
    }
    if (result.status == LoadStatus::ConversionError) {
        logLine(script, result.error);
        showMessage(messages, UserMessages::Icon::Warning, result.error);
        return result;
    }

    bindVariables(script, fileName, cards, result);
    result.status = LoadStatus::Loaded;
    return result;
}

}  // namespace kivo
