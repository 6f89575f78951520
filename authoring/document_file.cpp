/*
 * Turns a document into fixed-size plain records and back, and rewrites version-3 records in the
 * current layout. Saving, listing and encoding draw their records from one walk over the tree,
 * which numbers nodes as it goes, so all three agree on ids and order. Opening checks and decodes
 * the bytes, then fills a fresh document that replaces the caller's only at the end. Conversion
 * builds no document: it goes from old bytes to records to new bytes, then swaps files by
 * renaming.
 */
#include "authoring/document_file.h"

#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <unordered_map>

#include "core/file_io.h"

namespace kivo::authoring {

namespace {

// A compiled script read whole: a pipe or a device named for a script is refused instead of
// waited on or read without end.
std::optional<std::vector<std::uint8_t>> readCompiledFile(const std::string& path,
                                                          std::string& error) {
    // A file over the limit can still come back with bytes, so this flag has to be tested as well
    // as the result.
    bool longer = false;
    auto bytes = readRegularFile(path, kMaxCompiledFileBytes, &error, &longer);
    if (bytes && longer) {
        error = "larger than " + std::to_string(kMaxCompiledFileBytes) +
                " bytes, more than any compiled script";
        return std::nullopt;
    }
    return bytes;
}

// The records a save writes, by reference into the document, one after another: the nodes in
// pre-order with ids counted from 0 over all nodes; unfilled nodes use up their id but are not
// written.
class RecordWalk {
public:
    // Ids are kept per node slot, removed ones included, so a NodeIndex serves directly as
    // subscript. The document is only borrowed and its nodes must stay unchanged during the walk.
    explicit RecordWalk(const Document& doc)
        : doc_(doc), ids_(doc.nodeSlots(), 0), at_(doc.firstInPreOrder()) {}

    // The next record; false after the last.
    bool next(PlainRecordParts& rec) {
        while (at_ != kNoNode) {
            const NodeIndex i = at_;
            // Moved on before the filled test, since `continue` would otherwise meet the same
            // unfilled node without end.
            at_ = doc_.nextInPreOrder(i);
            const DocumentNode& n = doc_.node(i);
            // Taken before the filled test: a filled, an unfilled and a filled node get 0, 1 and
            // 2, and the written records carry 0 and 2.
            const int32_t id = nextId_++;
            ids_[static_cast<std::size_t>(i)] = id;
            rec = PlainRecordParts{};
            rec.nodeId = id;
            rec.displayText = std::string_view(n.text).substr(0, kDisplayTextCapacity);
            if (n.isVariable) {
                if (!doc_.variable(i).filled) continue;
                rec.variable = &doc_.variable(i);
            } else {
                if (!doc_.command(i).filled) continue;
                rec.command = &doc_.command(i);
                // Pre-order has already visited the parent, so its id is in the table. A command
                // must have a parent here, as kNoNode is no valid subscript.
                rec.parentId = ids_[static_cast<std::size_t>(n.parent)];
            }
            return true;
        }
        return false;
    }

    // As many whole records as fit, encoded into the front of `out` (whatever it held); the
    // bytes written.
    std::size_t encodeInto(std::span<std::uint8_t> out) {
        std::size_t used = 0;
        PlainRecordParts rec;
        // Room is tested first because next() uses the record up; in the other order a record that
        // did not fit would be lost between pieces. With 400-byte records a 1000-byte piece takes
        // two, 800 is returned, and the third record opens the next piece.
        while (used + kPlainRecordSize <= out.size() && next(rec)) {
            std::memset(out.data() + used, 0, kPlainRecordSize);
            encodePlainRecord(out.data() + used, rec);
            used += kPlainRecordSize;
        }
        return used;
    }

private:
    const Document& doc_;
    std::vector<int32_t> ids_;
    NodeIndex at_;
    int32_t nextId_ = 0;
};

// The parts point into the document, so the list is good only while the document stays unchanged.
std::vector<PlainRecordParts> recordParts(const Document& doc) {
    std::vector<PlainRecordParts> out;
    out.reserve(doc.nodeCount());
    RecordWalk walk(doc);
    PlainRecordParts rec;
    while (walk.next(rec))
        out.push_back(rec);
    return out;
}

}  // namespace

std::vector<FileRecord> documentRecords(const Document& doc) {
    std::vector<FileRecord> out;
    for (const PlainRecordParts& parts : recordParts(doc)) {
        FileRecord& rec = out.emplace_back();
        rec.nodeId = parts.nodeId;
        rec.displayText = parts.displayText;
        if (parts.variable != nullptr) {
            rec.kind = 0;
            rec.variable = *parts.variable;
            // An opened document keeps the id from its file in this field, which need not match
            // the id just counted.
            rec.variable.nodeId = 0;
        } else {
            rec.kind = 1;
            rec.command = *parts.command;
            // In an opened document this field holds the command's own file id, so the parent's id
            // has to come from the walk.
            rec.command.parentId = parts.parentId;
        }
    }
    return out;
}

FileBuffer encodeDocument(const Document& doc) {
    const std::vector<PlainRecordParts> records = recordParts(doc);
    FileBuffer bytes(records.size() * kPlainRecordSize);
    std::uint8_t* out = bytes.data();
    for (const PlainRecordParts& rec : records) {
        encodePlainRecord(out, rec);
        out += kPlainRecordSize;
    }
    return bytes;
}

bool saveDocument(Document& doc, const std::string& path, std::string* error,
                  const ReplaceOptions& options) {
    // Encoded a piece at a time straight into the file: the compiled file of a large script
    // is tens of megabytes that would otherwise be built in memory first.
    RecordWalk walk(doc);
    // The walk is captured by reference and keeps its place, so each piece continues where the
    // last one ended.
    if (!replaceFileInPieces(
            path, [&](std::span<std::uint8_t> piece) { return walk.encodeInto(piece); }, options,
            error))
        return false;
    doc.setFileName(path);
    doc.setModified(false);
    doc.setSaveEnabled(false);
    return true;
}

OpenResult openDocument(Document& doc, const std::string& path) {
    OpenResult result;
    auto bytes = readCompiledFile(path, result.error);
    if (!bytes) {
        result.status = OpenStatus::FileError;
        return result;
    }
    return openDocumentBytes(doc, *bytes, path);
}

OpenResult openDocumentBytes(Document& doc, std::span<const std::uint8_t> bytes,
                             const std::string& path) {
    OpenResult result;
    // The empty test comes first so that bytes[0] exists; an empty file counts as a wrong version.
    if (bytes.empty() || bytes[0] != kFileVersion) {
        result.status = OpenStatus::WrongVersion;
        return result;
    }
    auto damaged = [&](std::string what) {
        result.status = OpenStatus::Damaged;
        result.error = path + ": " + std::move(what);
        return result;
    };
    const DecodedFile file = decodeCompiledFile(bytes, FileVariant::Plain);
    if (!file.ok()) return damaged(file.error);
    // A 1000-byte file holds two whole records and is reported as 200 of 400 bytes.
    if (file.trailingBytes != 0) {
        return damaged("the last record is cut short (" + std::to_string(file.trailingBytes) +
                       " of " + std::to_string(kPlainRecordSize) + " bytes)");
    }
    // The first byte of the file vouches only for record 0. Record 3, for example, has its version
    // at byte 1200.
    for (std::size_t k = 0; k < file.records.size(); ++k) {
        if (bytes[k * kPlainRecordSize] != kFileVersion) {
            return damaged("record " + std::to_string(k) + " at byte " +
                           std::to_string(k * kPlainRecordSize) + " has version " +
                           std::to_string(bytes[k * kPlainRecordSize]));
        }
    }
    // Built aside and moved in only when complete, so a damaged file leaves `doc` as it was.
    Document opened;
    opened.setFileName(path);
    opened.reserve(file.records.size());
    // Maps file ids to node indices, which differ once ids have gaps. If an id occurs twice, later
    // commands go under the latest record that has it.
    std::unordered_map<int32_t, NodeIndex> byId;
    byId.reserve(file.records.size());
    for (const FileRecord& rec : file.records) {
        if (rec.isVariable()) {
            VariableRecord v = rec.variable;
            v.nodeId = rec.nodeId;
            byId[rec.nodeId] = opened.appendVariable(v);
        } else {
            // Only earlier records can be found. A skipped command is not entered in the map, so
            // commands naming it as parent are skipped and counted too.
            auto parent = byId.find(rec.command.parentId);
            if (parent == byId.end()) {
                ++result.droppedCommands;
                continue;
            }
            CommandRecord c = rec.command;
            // The tree link now holds the parent, so the field keeps the command's own file id
            // instead.
            c.parentId = rec.nodeId;
            byId[rec.nodeId] = opened.appendCommand(parent->second, c, false);
        }
    }
    // Names come before texts, because command texts are made with the finished name table.
    opened.rebuildNumberNames();
    opened.refreshCommandTexts();
    opened.setModified(false);
    opened.setSaveEnabled(false);
    doc = std::move(opened);
    return result;
}

namespace {

// Lowest byte first: 10 27 00 00 in hexadecimal gives 10000, and four FF bytes give -1. The caller
// ensures that four bytes follow `off`.
int32_t readI32(std::span<const std::uint8_t> p, std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[off + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// A count byte followed by the characters. The count is held to the capacity so that a larger one
// cannot run into the next field.
std::string readString(std::span<const std::uint8_t> p, std::size_t off, std::size_t capacity) {
    std::size_t n = p[off];
    if (n > capacity) n = capacity;
    return std::string(reinterpret_cast<const char*>(p.data() + off + 1), n);
}

// Version-3 record: the first 132 bytes and the command part (from byte 256) are laid out as in
// the current version; the variable part (124 bytes from byte 132) has a 6-character offset text
// and no device.
FileRecord decodeVersion3(std::span<const std::uint8_t> r) {
    FileRecord rec;
    rec.nodeId = readI32(r, 4);
    rec.displayText = readString(r, 8, kDisplayTextCapacity);
    rec.kind = r[129] == 0 ? 0 : 1;
    if (rec.isVariable()) {
        // Offsets below count from byte 132 of the record, so v[4] is byte 136.
        auto v = r.subspan(132, 124);
        VariableRecord& x = rec.variable;
        x.filled = v[0];
        x.nodeId = readI32(v, 4);
        x.number = readI32(v, 8);
        x.name = readString(v, 12, kNameCapacity);
        x.linkKind = readI32(v, 28);
        x.description = readString(v, 32, kDescriptionCapacity);
        x.initialValue = readI32(v, 76);
        x.hasInitialValue = v[80];
        // Count at 81, characters at 82 to 87, directly before the length at 88.
        x.offsetText = readString(v, 81, 6);
        x.length = readI32(v, 88);
        x.ioNumber = readI32(v, 92);
        x.typeText = readString(v, 96, kTypeTextCapacity);
        x.firstDigit = readI32(v, 100);
        x.digitCount = readI32(v, 104);
        x.acceleration = readI32(v, 108);
        x.posL = readI32(v, 112);
        x.posC = readI32(v, 116);
        x.posR = readI32(v, 120);
        x.device = 0;
    } else {
        // The command part is unchanged between the versions: let the codec read it from a
        // current-version record around it.
        std::vector<std::uint8_t> current(kPlainRecordSize, 0);
        current[0] = kFileVersion;
        current[129] = 1;
        // The 120 command bytes move from 256 to 280 and so end exactly at byte 400.
        std::copy(r.begin() + 256, r.begin() + 376, current.begin() + 280);
        RecordCursor cursor;
        rec.command = decodeRecord(current, FileVariant::Plain, cursor).record.command;
    }
    return rec;
}

}  // namespace

std::vector<std::uint8_t> convertVersion3Bytes(std::span<const std::uint8_t> bytes) {
    std::vector<FileRecord> records;
    // 800 bytes give records at 0 and 376; the last 48 bytes are left out.
    for (std::size_t off = 0; off + kVersion3RecordSize <= bytes.size();
         off += kVersion3RecordSize) {
        records.push_back(decodeVersion3(bytes.subspan(off, kVersion3RecordSize)));
    }
    return encodeCompiledFile(records, FileVariant::Plain);
}

int ConvertResult::messageNumber() const {
    switch (status) {
        case ConvertStatus::Converted:
            return 113;
        case ConvertStatus::WrongVersion:
            return 56;
        case ConvertStatus::RenameFailed:
            return 114;
        default:
            return 0;
    }
}

ConvertResult convertVersion3File(const std::string& path) {
    ConvertResult result;
    auto bytes = readCompiledFile(path, result.error);
    if (!bytes) {
        result.status = ConvertStatus::FileError;
        return result;
    }
    if (bytes->empty() || (*bytes)[0] != 3) {
        result.status = ConvertStatus::WrongVersion;
        return result;
    }
    const std::string newPath = path + "2";
    const std::string bakPath = path + ".bak";
    // The new file is complete before the original is touched, so a failed write leaves `path` as
    // it was.
    if (!writeFileBytes(newPath, convertVersion3Bytes(*bytes), &result.error)) {
        result.status = ConvertStatus::FileError;
        return result;
    }
    std::error_code ec;
    std::filesystem::remove(bakPath, ec);
    // This call sets `ec` anew, so the outcome of the removal does not count by itself. If the
    // second rename fails, the old contents are in the .bak file and the converted ones in the
    // file ending in 2.
    std::filesystem::rename(path, bakPath, ec);
    if (!ec) std::filesystem::rename(newPath, path, ec);
    if (ec) {
        result.status = ConvertStatus::RenameFailed;
        result.error = ec.message();
    }
    return result;
}

}  // namespace kivo::authoring
