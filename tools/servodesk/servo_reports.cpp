/*
 * Translates between servo values and the card's bytes in both directions, keeping no state.
 * Outgoing reports start zeroed, so byte 0 stays report id 0 and the bytes a command does not use
 * stay 0. Incoming replies are checked for length and kind before their fields are read, and the
 * first failed check decides the status. valuesOf and encodeReply do the card's half of the work,
 * so a simulated card can share the format.
 */
#include "tools/servodesk/servo_reports.h"

#include "devices/cards/servo_packing.h"

namespace kivo::servodesk {

Report valuesReport(Command command, const ServoValues& values) {
    Report r{};
    r[1] = static_cast<std::uint8_t>(command);
    for (int s = 1; s <= kServos; ++s)
        devices::packSixteenServo(r, s, values[static_cast<std::size_t>(s - 1)]);
    return r;
}

Report plainReport(Command command) {
    Report r{};
    r[1] = static_cast<std::uint8_t>(command);
    return r;
}

Report reverseMaskReport(std::uint16_t mask) {
    Report r = plainReport(Command::ReverseMask);
    r[2] = static_cast<std::uint8_t>(mask & 0xFF);
    r[3] = static_cast<std::uint8_t>(mask >> 8);
    return r;
}

ServoValues valuesOf(std::span<const std::uint8_t> report) {
    ServoValues v{};
    for (int s = 1; s <= kServos; ++s)
        v[static_cast<std::size_t>(s - 1)] = devices::unpackSixteenServo(report, s);
    return v;
}

DecodedReply decodeReply(std::span<const std::uint8_t> data) {
    DecodedReply out;
    if (data.size() > kMaxReplySize) {
        out.status = DecodedReply::Status::Long;
        return out;
    }
    if (data.empty()) {
        out.status = DecodedReply::Status::Short;
        return out;
    }
    const int kind = data[0];
    if (kind == 0) {
        out.status = DecodedReply::Status::Analogue;
        return out;
    }
    if (kind > 4) {
        out.status = DecodedReply::Status::Unknown;
        return out;
    }
    // Reply 1 needs 12 bytes because its reverse mask lies in d10 and d11; the other kinds end
    // with the eighth value in d9.
    const std::size_t needed = kind == 1 ? 12 : 10;
    if (data.size() < needed) {
        out.status = DecodedReply::Status::Short;
        return out;
    }
    LimitReply& r = out.reply;
    r.kind = kind;
    r.firstServo = (kind == 1 || kind == 3) ? 1 : 9;
    r.maximums = kind >= 3;
    for (std::size_t k = 0; k < 8; ++k) {
        const int high = (data[1] >> k) & 1;
        // With low byte 94 and bit k set, the value is (94 + 256) x 2 = 700. Decoded limits are
        // therefore even.
        r.values[k] = (data[2 + k] + 256 * high) * 2;
    }
    if (kind == 1) r.reverseMask = static_cast<std::uint16_t>(data[10] | (data[11] << 8));
    out.status = DecodedReply::Status::Limits;
    return out;
}

std::array<std::uint8_t, 20> encodeReply(int kind, std::span<const int32_t, 8> values,
                                         std::uint16_t reverseMask) {
    std::array<std::uint8_t, 20> d{};
    d[0] = static_cast<std::uint8_t>(kind);
    for (std::size_t k = 0; k < 8; ++k) {
        // A value outside 0 to kMaxServoPosition is sent as 0, not clamped to the nearer end. The
        // rest lose their lowest bit: 700 and 701 both become 350 = 0x15E, so 0x5E is the low byte
        // and bit k of d1 is set.
        const int32_t v = values[k] < 0 || values[k] > devices::kMaxServoPosition ? 0 : values[k];
        const int32_t w = v / 2;
        d[2 + k] = static_cast<std::uint8_t>(w & 0xFF);
        if ((w & 0x100) != 0) d[1] = static_cast<std::uint8_t>(d[1] | (1u << k));
    }
    if (kind == 1) {
        d[10] = static_cast<std::uint8_t>(reverseMask & 0xFF);
        d[11] = static_cast<std::uint8_t>(reverseMask >> 8);
    }
    return d;
}

std::uint16_t reverseMaskOf(const std::array<bool, kServos>& reversed) {
    std::uint16_t mask = 0;
    for (int s = 0; s < kServos; ++s) {
        if (reversed[static_cast<std::size_t>(s)])
            mask = static_cast<std::uint16_t>(mask | (1u << s));
    }
    return mask;
}

}  // namespace kivo::servodesk
