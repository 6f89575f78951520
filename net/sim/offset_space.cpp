/*
 * Keeps the offset bytes and runs request batches against them. execute() decodes a payload into
 * entries_, passes each entry to read() or write(), and frames the gathered read data as the
 * reply. The handshake words are also held outside the array, which lets write() put them back
 * after a client overwrites them.
 */
#include "net/sim/offset_space.h"

#include <algorithm>
#include <cstring>

namespace kivo::sim {

void OffsetSpace::setHandshake(std::uint32_t moduleVersion, std::uint32_t simulatorWord) {
    moduleVersion_ = moduleVersion;
    simulatorWord_ = simulatorWord;
    restoreHandshake();
}

void OffsetSpace::restoreHandshake() {
    putU32(&bytes_[kModuleVersionOffset], moduleVersion_);
    putU32(&bytes_[kSimulatorWordOffset], simulatorWord_);
}

void OffsetSpace::read(std::uint32_t offset, std::span<std::uint8_t> out) const {
    std::memcpy(out.data(), &bytes_[offset], out.size());
}

void OffsetSpace::write(std::uint32_t offset, std::span<const std::uint8_t> data) {
    // An empty write may lawfully sit at offset 65536, where indexing the array would be out of
    // range.
    if (data.empty()) return;
    std::memcpy(&bytes_[offset], data.data(), data.size());
    const std::uint32_t end = offset + static_cast<std::uint32_t>(data.size());
    // Overlap with 0x3304 up to but excluding 0x330C; 4 bytes at 0x3300 end at 0x3304 and do not
    // count.
    if (offset < kSimulatorWordOffset + 4 && end > kModuleVersionOffset) {
        // A write touching the handshake words: keep what a client wrote at 0x330A as its
        // library version, then put the handshake back so every later client can open.
        if (offset <= kClientVersionOffset && end >= kClientVersionOffset + 2) {
            // Must be taken before restoreHandshake() overwrites these two bytes.
            clientVersion_ = getU16(&bytes_[kClientVersionOffset]);
        }
        restoreHandshake();
    }
}

std::vector<std::uint8_t> OffsetSpace::execute(std::uint32_t sequence,
                                               std::span<const std::uint8_t> payload) {
    ErrorCode error = decodeRequest(payload, entries_);
    if (error != ErrorCode::None) return encodeError(sequence, error, errorCodeText(error));
    std::size_t total = 0;
    for (const RequestEntry& e : entries_) {
        if (e.op == Op::Read) total += e.length;
    }
    readData_.resize(total);
    std::size_t at = 0;
    // Entry order matters: a read sees the writes queued before it in the same batch, not those
    // after it.
    for (const RequestEntry& e : entries_) {
        if (e.op == Op::Write) {
            write(e.offset, e.data);
        } else {
            read(e.offset, std::span<std::uint8_t>(readData_.data() + at, e.length));
            at += e.length;
        }
    }
    return encodeReply(sequence, readData_);
}

}  // namespace kivo::sim
