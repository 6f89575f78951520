#include "core/script_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/codes.h"
#include "core/file_io.h"
#include "core/link_output.h"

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

// Binds the variables in two passes. The first gives each slot its definition, a later record
// with the same number taking the slot over; the second binds only the definition that won, so
// no link list or card keeps serving a definition that the slot no longer has, and the cost
// stays linear however many duplicates a file holds.
void bindVariables(Script& script, const std::string& fileName, CardDirectory* cards,
                   LoadResult& result) {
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
        if (slot->used) {
            ++result.duplicateNumbers;
            logLine(script, "Variable " + slot->numberText + " is defined again (node id " +
                                std::to_string(node->nodeId) + ") in " + fileName +
                                "; the later definition wins");
        }
        slot->definition = &def;
        slot->used = 1;
        script.bindNode(*slot, node);
    }

    const bool cardsEnabled = script.cardsEnabled.load();
    for (Tnodo* node = script.list().first; node != nullptr; node = node->nextSibling) {
        const VariableRecord& def = *node->variable;
        TVariable* slot = script.variable(def.number);
        if (slot == nullptr || slot->node != node) continue;  // out of range, or superseded
        TVariable& v = *slot;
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

// The nearest earlier node with each node id: the node that a walk back through the file order
// would meet first, found without walking (scripts have tens of thousands of nodes). Node ids are
// the editor's tree positions, close to the record positions, so they index a vector that grows
// with the file; other ids (negative, or far beyond the records read, only in damaged files) go to
// a hash map, so a damaged id never makes the vector large.
class NodeIndex {
public:
    Tnodo* find(int32_t id) const {
        if (id >= 0 && static_cast<std::size_t>(id) < direct_.size()) {
            if (Tnodo* n = direct_[static_cast<std::size_t>(id)]) return n;
        }
        if (other_.empty()) return nullptr;
        const auto it = other_.find(id);
        return it == other_.end() ? nullptr : it->second;
    }
    // Sizes the vector once for a file of `records` records, whose ids are mostly below that, so
    // a large script's index is neither grown by doubling nor copied.
    void reserve(std::size_t records) {
        if (records > direct_.size()) direct_.resize(records, nullptr);
    }
    // `recordsRead` bounds the vector: ids up to twice the records read, plus some slack for the
    // empty nodes the editor leaves out, are indexed directly. An id stays where it was first put.
    void set(int32_t id, Tnodo* node, std::size_t recordsRead) {
        const auto i = static_cast<std::size_t>(id);
        if (id >= 0 && (i < direct_.size() || i < 2 * recordsRead + kSlack) &&
            !other_.contains(id)) {
            if (i >= direct_.size()) direct_.resize(std::max(i + 1, 2 * direct_.size()), nullptr);
            direct_[i] = node;
        } else {
            other_[id] = node;
        }
    }

private:
    static constexpr std::size_t kSlack = 4096;
    std::vector<Tnodo*> direct_;
    std::unordered_map<int32_t, Tnodo*> other_;
};

// Turns the records of one file into nodes, in file order, and finishes the load.
class RecordLoader {
public:
    RecordLoader(Script& script, const std::string& fileName, FileVariant variant,
                 LoadResult& result)
        : script_(script), fileName_(fileName), variant_(variant), result_(result) {
        result_.variant = variant;
    }

    // The number of records the file holds, when known before reading them.
    void expectRecords(std::size_t records) { latestById_.reserve(records); }

    // Adds the record at `position`; false when a field did not convert and the load stops.
    bool add(std::span<const std::uint8_t> bytes, std::size_t position) {
        RecordDecodeResult r = decodeRecord(bytes, variant_, cursor_);
        if (!r.ok()) {
            result_.status = LoadStatus::ConversionError;
            result_.error = "Load of " + fileName_ + " stopped at record " +
                            std::to_string(position) + " (byte " +
                            std::to_string(position * recordSize(variant_)) + "): " + r.error;
            return false;
        }
        ++result_.records;
        FileRecord& rec = r.record;
        Tnodo* node = nullptr;
        if (rec.isVariable()) {
            rec.variable.number = absoluteNumber(rec.variable.number);
            rec.variable.nodeId = rec.nodeId;
            node = script_.newVariableNode(rec.nodeId, rec.variable);
            linkAfter(previous_, node);
            if (previousVariable_ == nullptr) {
                script_.list().first = node;
            } else {
                previousVariable_->nextSibling = node;
            }
            previousVariable_ = node;
            ++result_.variables;
        } else {
            Tnodo* parent = latestById_.find(rec.command.parentId);
            if (parent == nullptr) {
                if (result_.droppedCommands++ == 0) {
                    firstDropped_ = "record " + std::to_string(position) + " (node id " +
                                    std::to_string(rec.nodeId) + ", parent id " +
                                    std::to_string(rec.command.parentId) + ")";
                }
                return true;
            }
            node = script_.newCommandNode(rec.nodeId, rec.command);
            linkAfter(previous_, node);
            script_.appendChild(*parent, *node);
            ++result_.commands;
        }
        latestById_.set(node->nodeId, node, result_.records);
        previous_ = node;
        return true;
    }

    // After the last record: the list's last node, the log lines of the read, then the binding
    // unless the read stopped.
    void finish(std::size_t trailingBytes, UserMessages* messages, CardDirectory* cards) {
        script_.list().last = previous_;
        result_.trailingBytes = trailingBytes;
        if (result_.droppedCommands > 0) {
            logLine(script_, std::to_string(result_.droppedCommands) + " command(s) in " +
                                 fileName_ +
                                 " have no parent before them and were dropped; the first is " +
                                 firstDropped_);
        }
        if (trailingBytes > 0) {
            logLine(script_, "Ignored the last " + std::to_string(trailingBytes) + " bytes of " +
                                 fileName_ + ": not a whole record of " +
                                 std::to_string(recordSize(variant_)) + " bytes");
        }
        if (result_.status == LoadStatus::ConversionError) {
            logLine(script_, result_.error);
            showMessage(messages, UserMessages::Icon::Warning, result_.error);
            return;
        }
        if (result_.status == LoadStatus::FileError) return;
        bindVariables(script_, fileName_, cards, result_);
        result_.status = LoadStatus::Loaded;
    }

private:
    Script& script_;
    const std::string& fileName_;
    FileVariant variant_;
    LoadResult& result_;
    RecordCursor cursor_;
    Tnodo* previous_ = nullptr;
    Tnodo* previousVariable_ = nullptr;
    NodeIndex latestById_;
    std::string firstDropped_;
};

// Steps 2 and 3 of a load: the version byte decides whether records follow. Shows the messages
// of a wrong version; returns false when nothing is to be loaded.
bool versionAccepted(int version, UserMessages* messages, LoadResult& result) {
    if (version == 0) {
        result.status = LoadStatus::Empty;
        return false;
    }
    if (version != kFileVersion) {
        showMessage(messages, UserMessages::Icon::Error,
                    "File Version INVALID // Version invalida de fichero");
        result.status = LoadStatus::WrongVersion;
        return false;
    }
    return true;
}

void reportFileError(Script& script, const std::string& fileName, const std::string& why,
                     UserMessages* messages) {
    showMessage(messages, UserMessages::Icon::Error, "File I/O error. " + fileName + ": " + why);
    logLine(script, "File I/O error.");
}

void reportFileError(Script& script, const std::string& fileName, int err, UserMessages* messages) {
    reportFileError(script, fileName, std::strerror(err != 0 ? err : EIO), messages);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

LoadResult loadScript(Script& script, const std::string& fileName, UserMessages* messages,
                      CardDirectory* cards) {
    logLine(script, "Loading KIVO Script :");
    logLine(script, fileName);
    LoadResult result;
    if (auto why = notRegularFileReason(fileName)) {
        reportFileError(script, fileName, *why, messages);
        result.status = LoadStatus::FileError;
        result.error = *why;
        return result;
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        const int err = errno != 0 ? errno : EIO;
        reportFileError(script, fileName, err, messages);
        result.status = LoadStatus::FileError;
        result.error = std::strerror(err);
        return result;
    }
    // The file is read in blocks of whole records, so a large script never sits in memory twice.
    const FileVariant variant = variantForFileName(fileName);
    const std::size_t size = recordSize(variant);
    std::vector<std::uint8_t> block(size * 160);
    std::size_t have = 0;  // bytes in the block not yet loaded, fewer than one record
    std::size_t position = 0;
    std::optional<RecordLoader> loader;
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(block.data() + have, 1, block.size() - have, file.get());
        if (got == 0 && std::ferror(file.get())) {
            const int err = errno != 0 ? errno : EIO;
            reportFileError(script, fileName, err, messages);
            result.status = LoadStatus::FileError;
            result.error = std::strerror(err);
            break;
        }
        if (!loader) {  // the first read holds the version byte
            if (!versionAccepted(got == 0 ? 0 : block[0], messages, result)) return result;
            loader.emplace(script, fileName, variant, result);
            struct stat st {};
            if (::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                static_cast<std::uintmax_t>(st.st_size) <= kMaxCompiledFileBytes) {
                loader->expectRecords(static_cast<std::size_t>(st.st_size) / size);
            }
        }
        have += got;
        std::size_t used = 0;
        bool stopped = false;
        for (; have - used >= size; used += size) {
            if (!loader->add(std::span(block).subspan(used, size), position++)) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
        std::copy(block.begin() + static_cast<std::ptrdiff_t>(used),
                  block.begin() + static_cast<std::ptrdiff_t>(have), block.begin());
        have -= used;
        if (got == 0) break;  // end of file: what is left is a partial record
    }
    if (loader)
        loader->finish(result.status == LoadStatus::ConversionError ? 0 : have, messages, cards);
    return result;
}

LoadResult loadScriptBytes(Script& script, std::span<const std::uint8_t> bytes,
                           const std::string& fileName, UserMessages* messages,
                           CardDirectory* cards) {
    LoadResult result;
    if (!versionAccepted(bytes.empty() ? 0 : bytes[0], messages, result)) return result;
    const FileVariant variant = variantForFileName(fileName);
    const std::size_t size = recordSize(variant);
    const std::size_t whole = bytes.size() / size;
    RecordLoader loader(script, fileName, variant, result);
    loader.expectRecords(whole);
    std::size_t trailing = bytes.size() % size;
    for (std::size_t i = 0; i < whole; ++i) {
        if (!loader.add(bytes.subspan(i * size, size), i)) {
            trailing = 0;
            break;
        }
    }
    loader.finish(trailing, messages, cards);
    return result;
}

int bindCardsThatCame(Script& script, CardDirectory& cards) {
    if (!script.cardsEnabled.load()) return 0;
    std::lock_guard lock(script.variableLock());
    int bound = 0;
    bool stepper = false;
    for (Tnodo* node = script.list().first; node != nullptr; node = node->nextSibling) {
        const VariableRecord& def = *node->variable;
        TVariable* v = script.variable(def.number);
        if (v == nullptr || v->node != node || v->device != nullptr) continue;
        const std::optional<CardClass> cls = cardClassFor(def.linkKind);
        if (!cls) continue;
        v->device = cards.findCard(*cls, def.device);
        if (v->device == nullptr) continue;
        ++bound;
        bindToDriver(*v->device, def, *v);
        stepper = stepper || *cls == CardClass::Stepper;
        // The last output the script set, as set-variable sent it (never a key sequence).
        if (v->lastPropagated != kNeverPropagated &&
            (script.devicesReady || !isExpansionCardKind(def.linkKind))) {
            sendCardOutput(*v->device, def, v->value);
        }
    }
    if (stepper) cards.initialiseSteppers();
    return bound;
}

int resendCardOutputs(Script& script, CardDriver& driver) {
    std::lock_guard lock(script.variableLock());
    int sent = 0;
    for (int n = 0; n < kVariableCount; ++n) {
        TVariable& v = *script.variable(n);
        if (v.device != &driver || v.definition == nullptr ||
            v.lastPropagated == kNeverPropagated) {
            continue;
        }
        if (!script.devicesReady && isExpansionCardKind(v.definition->linkKind)) continue;
        if (sendCardOutput(driver, *v.definition, v.value)) ++sent;
    }
    return sent;
}

}  // namespace kivo
