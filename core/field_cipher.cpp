#include "core/field_cipher.h"

#include <array>
#include <utility>

namespace kivo {
namespace {

// The cipher state of one field. All arithmetic is on 16-bit words, wrapping modulo 65536; the
// products are formed in 32 bits so that no signed overflow can happen.
class Pc1State {
public:
    explicit Pc1State(std::string_view key) {
        const std::size_t n = key.size() < kCipherKeyBlockSize ? key.size() : kCipherKeyBlockSize;
        for (std::size_t i = 0; i < n; ++i)
            keyBlock_[i] = static_cast<std::uint8_t>(key[i]);
    }

    // The keystream byte for the next plain byte.
    std::uint8_t nextKeystreamByte() {
        const std::uint16_t word = assemble();
        return static_cast<std::uint8_t>((word >> 8) ^ (word & 0xFF));
    }

    // The key feedback: every byte of the key block takes the plain byte in.
    void feedBack(std::uint8_t plain) {
        for (auto& b : keyBlock_)
            b = static_cast<std::uint8_t>(b ^ plain);
    }

private:
    static std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) * b);
    }

    // One mixing step on schedule word `step_`; returns the step's result word.
    std::uint16_t mixStep() {
        std::uint16_t dx = static_cast<std::uint16_t>(running_ + step_);
        std::uint16_t ax = schedule_[step_];
        std::uint16_t cx = 0x015A;
        const std::uint16_t bx = 0x4E35;

        std::swap(ax, carry_);
        std::swap(ax, dx);
        if (ax != 0) ax = mul(ax, bx);
        std::swap(ax, cx);
        if (ax != 0) {
            ax = mul(ax, carry_);
            cx = static_cast<std::uint16_t>(ax + cx);
        }
        std::swap(ax, carry_);
        ax = mul(ax, bx);
        dx = static_cast<std::uint16_t>(cx + dx);
        ax = static_cast<std::uint16_t>(ax + 1);

        running_ = dx;
        schedule_[step_] = ax;
        ++step_;
        return static_cast<std::uint16_t>(ax ^ dx);
    }

    // Derives the eight schedule words from the key block (big-endian words, each XORed with the
    // schedule word before it) and mixes after each; the keystream word is the XOR of the results.
    std::uint16_t assemble() {
        std::uint16_t word = 0;
        for (std::size_t w = 0; w < 8; ++w) {
            const auto keyWord =
                static_cast<std::uint16_t>((keyBlock_[2 * w] << 8) | keyBlock_[2 * w + 1]);
            schedule_[w] =
                w == 0 ? keyWord : static_cast<std::uint16_t>(schedule_[w - 1] ^ keyWord);
            word = static_cast<std::uint16_t>(word ^ mixStep());
        }
        step_ = 0;
        return word;
    }

    std::array<std::uint8_t, kCipherKeyBlockSize> keyBlock_{};
    std::array<std::uint16_t, 8> schedule_{};
    std::uint16_t running_ = 0;
    std::uint16_t carry_ = 0;
    std::uint16_t step_ = 0;
};

}  // namespace

std::string encipherField(std::string_view key, std::string_view plain) {
    Pc1State state(key);
    std::string out;
    out.reserve(plain.size() * 2);
    for (char ch : plain) {
        const auto p = static_cast<std::uint8_t>(ch);
        const std::uint8_t k = state.nextKeystreamByte();
        state.feedBack(p);
        const auto c = static_cast<std::uint8_t>(p ^ k);
        out.push_back(static_cast<char>('a' + (c >> 4)));
        out.push_back(static_cast<char>('a' + (c & 0x0F)));
    }
    return out;
}

std::string decipherField(std::string_view key, std::string_view cipher) {
    Pc1State state(key);
    std::string out;
    out.reserve(cipher.size() / 2);
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    auto halfOf = [](char letter, std::uint8_t previous) {
        return (letter >= 'a' && letter <= 'p') ? static_cast<std::uint8_t>(letter - 'a')
                                                : previous;
    };
    for (std::size_t i = 0; i + 1 < cipher.size(); i += 2) {
        high = halfOf(cipher[i], high);
        low = halfOf(cipher[i + 1], low);
        const auto c = static_cast<std::uint8_t>((high << 4) | low);
        const auto p = static_cast<std::uint8_t>(c ^ state.nextKeystreamByte());
        state.feedBack(p);
        out.push_back(static_cast<char>(p));
    }
    return out;
}

std::string recordKey(std::size_t position) {
    return std::to_string(kRecordKeyBase + static_cast<std::int64_t>(position));
}

}  // namespace kivo
