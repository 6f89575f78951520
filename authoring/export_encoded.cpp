/*
 * Encodes the document's records as an encoded compiled script, either as bytes in memory or into
 * a file with progress reports. Both ways start from documentRecords(); the file export appends
 * the records one by one.
 */
#include "authoring/export_encoded.h"

#include "authoring/document_file.h"
#include "core/file_io.h"
#include "core/record_codec.h"

namespace kivo::authoring {

std::vector<std::uint8_t> encodedFileBytes(const Document& doc) {
    return encodeCompiledFile(documentRecords(doc), FileVariant::Encoded);
}

bool exportEncodedFile(const Document& doc, const std::string& path, std::string* error,
                       const ExportProgress& progress) {
    const std::vector<FileRecord> records = documentRecords(doc);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * kEncodedRecordSize);
    // One cursor serves the whole loop, carrying the encoding state from record to record, so the
    // records must be appended in order.
    RecordCursor cursor;
    const std::size_t total = doc.nodeCount();
    const std::size_t step = total > 10 ? total / 10 : 1;
    std::size_t done = 0;
    std::size_t next = 0;
    for (const FileRecord& rec : records) {
        appendRecord(bytes, rec, FileVariant::Encoded, cursor);
        // Progress follows the nodes; the records carry their node's position as id.
        done = static_cast<std::size_t>(rec.nodeId) + 1;
        if (progress && done >= next + step) {
            // Rounding down keeps the reports on multiples of step even when skipped nodes make
            // done jump: with step 2, a jump from 3 to 5 sets next to 4, and the next report comes
            // at 6.
            next = done - done % step;
            progress(done, total);
        }
    }
    if (progress) progress(total, total);
    return replaceFile(path, bytes, {}, error);
}

}  // namespace kivo::authoring
