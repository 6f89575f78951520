// "Exportar CODIFICADO": the document as an encoded compiled script (".ssc"), for handing a
// script to others without its source. The records are the ones a save writes (ids over all
// nodes in pre-order, unfilled nodes skipped); the core codec drops display texts, descriptions
// and comments and enciphers the variable number, name, offset text and the first two operand
// values with the key of the nearest variable record. Keys follow the position of the written
// records, not the node ids, so a document with an unconfirmed node still reads completely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "authoring/document.h"

namespace kivo::authoring {

std::vector<std::uint8_t> encodedFileBytes(const Document& doc);

// Called while exporting with (nodes done, all nodes): once every tenth of the nodes, or once per
// node when there are 10 or fewer, so a progress bar can step; may be empty.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

// Writes encodedFileBytes() to `path`; false with the system's message in *error.
bool exportEncodedFile(const Document& doc, const std::string& path, std::string* error = nullptr,
                       const ExportProgress& progress = {});

}  // namespace kivo::authoring
