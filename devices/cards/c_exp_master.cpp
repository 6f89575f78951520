// c_exp: the master card protocol of the expansion card and the pedestal panel (types 4 and 20):
// packing the output command queue into nine-byte output reports, and reassembling the input
// report sequences (header and continuation reports) into changed input groups.
#include <algorithm>

#include "devices/c_device.h"
#include "devices/cards/c_exp.h"

namespace kivo::devices {

namespace {

// Outputs 48 to 55 of each module are written as one group based at 48 (112, 176, 240), so that
// the card always gets the whole eight.
int groupBaseFor(int output) {
    for (int base : {48, 112, 176, 240}) {
        if (output >= base && output < base + 8) return base;
    }
    return -1;
}

}  // namespace

void c_exp::sendMasterReport() {
    std::array<std::uint8_t, 9> r{};
    std::fill(r.begin() + 1, r.end(), std::uint8_t{0xFF});
    int pos = 1;   // every pair or group takes two bytes from an odd position: at most four fit
    int base = 0;  // 0: no group open
    int maskPos = 0;

    auto openGroup = [&](int b, int value) {
        r[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(b);
        outputState_[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value);
        std::uint8_t mask = 0;
        for (int k = 0; k < 8 && b + k < kOutputStates; ++k) {
            if (outputState_[static_cast<std::size_t>(b + k)] != 0) {
                mask = static_cast<std::uint8_t>(mask | (1u << k));
            }
        }
        maskPos = pos + 1;
        r[static_cast<std::size_t>(maskPos)] = mask;
        pos += 2;
        base = b;
    };
    auto setInGroup = [&](int output, int value) {
        outputState_[static_cast<std::size_t>(output)] = static_cast<std::uint8_t>(value);
        const auto bit = static_cast<std::uint8_t>(1u << (output - base));
        auto& mask = r[static_cast<std::size_t>(maskPos)];
        mask = static_cast<std::uint8_t>(value != 0 ? (mask | bit) : (mask & ~bit));
    };

    while (read_ != write_ && pos <= 8) {
        const QueueEntry e = queue_[static_cast<std::size_t>(read_)];
        if (e.kind == 0) {
            r[static_cast<std::size_t>(pos)] = e.first;
            r[static_cast<std::size_t>(pos + 1)] = e.second;
            pos += 2;
        } else {
            const int output = e.first;
            const int value = e.second;
            if (base == 0) {
                const int groupBase = groupBaseFor(output);
                if (groupBase >= 0 && output != groupBase) {
                    openGroup(groupBase, outputState_[static_cast<std::size_t>(groupBase)]);
                    setInGroup(output, value);
                } else {
                    // The group's own base output opens its group with the new value directly.
                    openGroup(output, value);
                }
            } else if (output > base && output < base + 8) {
                setInGroup(output, value);
            } else {
                openGroup(output, value);
            }
        }
        if (++read_ >= kQueueSize) read_ = 0;
    }
    services_.writeReport(owner(), r);
}

void c_exp::masterInputReport(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    const std::size_t size = std::min<std::size_t>(data.size(), 8);
    const std::uint8_t d0 = data[0];
    std::size_t p = 1;
    // Bits 6 to 4 name an analogue channel whose new value follows.
    const int channel = (d0 >> 4) & 7;
    if (channel != 0) {
        if (size < 2) return;
        analog_[static_cast<std::size_t>(channel)] = data[1];
        p = 2;
    }

    if ((d0 & 0x80) == 0) {
        // A header report starts a new sequence: one changed-group mask per module in the mask.
        phase_ = 0;
        seqTotal_ = seqValues_ = seqBits_ = 0;
        const int moduleMask = d0 & 0x0F;
        if (moduleMask == 0) return;
        for (int m = 0; m < 4; ++m) {
            if ((moduleMask & (1 << m)) == 0) continue;
            if (p >= size) return;  // a cut header carries no sequence
            const std::uint8_t groups = data[p++];
            for (int g = 0; g < 8; ++g) {
                if (groups & (1u << g)) {
                    seqGroup_[static_cast<std::size_t>(seqTotal_++)] =
                        static_cast<std::uint8_t>(m * 8 + g);
                }
            }
        }
        if (seqTotal_ == 0) return;
        phase_ = 1;
    } else if (phase_ == 0) {
        return;  // a continuation without a sequence in progress
    }

    while (p < size && phase_ != 0) {
        const std::uint8_t byte = data[p++];
        if (phase_ == 1) {
            seqValue_[static_cast<std::size_t>(seqValues_++)] = byte;
            if (seqValues_ == seqTotal_) phase_ = 2;
        } else {
            for (int bit = 0; bit < 8 && seqBits_ < seqTotal_; ++bit, ++seqBits_) {
                if (byte & (1u << bit)) seqValue_[static_cast<std::size_t>(seqBits_)] |= 0x100;
            }
            if (seqBits_ == seqTotal_) {
                applyMasterSequence();
                phase_ = 0;
            }
        }
    }
}

void c_exp::applyMasterSequence() {
    for (int i = 0; i < seqTotal_; ++i) {
        const int g = seqGroup_[static_cast<std::size_t>(i)];
        const int32_t value = seqValue_[static_cast<std::size_t>(i)];
        groupValue_[static_cast<std::size_t>(g)] = value;
        groupChanged_[static_cast<std::size_t>(g)] = 1;
        for (int k = 0; k < 9; ++k) {
            inputState_[static_cast<std::size_t>(g * 9 + k)] =
                static_cast<std::uint8_t>((value >> k) & 1);
        }
    }
    inputsChanged_ = true;
}

}  // namespace kivo::devices
