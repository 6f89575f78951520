/*
 * Translates script words into numeric codes and codes back into upper-case spellings. keywordCode
 * filters and upper-cases a token, then probes one shared hash table; keywordText scans the same
 * table by code. The table is filled on first use from the fixed list below and from the link kind
 * and function names of the shared code tables, and does not change afterwards.
 */
#include "authoring/keywords.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/codes.h"

namespace kivo::authoring {
namespace {

struct Entry {
    std::string_view text;
    int code;
};

// Everything but the link kinds and the functions, which come from the shared code tables.
constexpr Entry kFixedKeywords[] = {
    {"VAR", kw::Var},
    {"LINK", kw::Link},
    {"TYPE", kw::Type},
    {"INPUT", kw::Input},
    {"OUTPUT", kw::Output},
    {"IF", kw::If},
    {"ELSE", kw::Else},
    {"STATIC", kw::Static},
    {"//", kw::Comment},
    {"{", kw::Open},
    {"ASSIGN", kw::Assign},
    {"POSL", kw::PosL},
    {"POSC", kw::PosC},
    {"POSR", kw::PosR},
    {"DIGIT", kw::Digit},
    {"NUMBERS", kw::Numbers},
    {"ACELERATION", kw::Aceleration},
    {"VALUE", kw::Value},
    {"OFFSET", kw::Offset},
    {"LENGTH", kw::Length},
    {"NAME", kw::Name},
    {"DEVICE", kw::Device},
    {"CALL", kw::Call},
    {"}", kw::Close},
    {"+", kw::Plus},
    {"-", kw::Minus},
    {"*", kw::Times},
    {"/", kw::Divide},
    {"AND", kw::And},
    {"OR", kw::Or},
    {">", kw::Greater},
    {"<", kw::Less},
    {"=", kw::Equal},
    {"<>", kw::NotEqual},
    {">=", kw::GreaterEqual},
    {"<=", kw::LessEqual},
};

// Sizes the buffer in keywordCode and turns longer tokens away before the lookup, so a longer
// keyword needs a higher limit here or it is never found.
constexpr std::size_t kMaxKeywordLength = 16;  // "ZELCARD_ANALOGIC"

// Open-addressing hash table over the upper-cased spellings; built once, read without locks.
class KeywordTable {
public:
    KeywordTable() {
        for (const Entry& e : kFixedKeywords)
            add(e.text, e.code);
        // Index 0 is skipped because kind 0 has no keyword. Kind 22 gets 200 + 22 - 1 = 221, which
        // is LastLinkKind.
        for (int k = 1; k < kLinkKindCount; ++k)
            add(kLinkKindNames[k], kw::FirstLinkKind + k - 1);
        for (int f = 1; f <= kFunctionCount; ++f)
            add(kFunctionNames[f], kw::FirstFunction + f - 1);
    }

    // Walks from the hash slot to the first free one, so a miss ends there; that needs at least
    // one free slot. Code 0 marks a free slot, hence no keyword may carry it.
    int find(std::string_view upper) const {
        for (std::size_t i = hash(upper);; i = (i + 1) & kMask) {
            const Entry& e = slots_[i];
            if (e.code == 0) return 0;
            if (e.text == upper) return e.code;
        }
    }

    std::string_view text(int code) const {
        for (const Entry& e : slots_) {
            if (e.code == code && code != 0) return e.text;
        }
        return {};
    }

private:
    static constexpr std::size_t kSize = 256;  // a power of two, well above the 83 keywords
    static constexpr std::size_t kMask = kSize - 1;

    static std::size_t hash(std::string_view s) {
        std::size_t h = 2166136261u;
        for (char c : s)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h & kMask;
    }

    void add(std::string_view text, int code) {
        std::size_t i = hash(text);
        while (slots_[i].code != 0)
            i = (i + 1) & kMask;
        slots_[i] = {text, code};
    }

    std::array<Entry, kSize> slots_{};
};

const KeywordTable& table() {
    // The first call constructs the table; C++ makes other threads wait until that is done, which
    // is why later reads need no lock.
    static const KeywordTable t;
    return t;
}

}  // namespace

int keywordCode(std::string_view token) {
    if (token.empty() || token.size() > kMaxKeywordLength) return 0;
    char upper[kMaxKeywordLength];
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        // No keyword holds a digit: numbers, registers and "V0001" leave here without a lookup.
        if (c >= '0' && c <= '9') return 0;
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return table().find(std::string_view(upper, token.size()));
}

std::string_view keywordText(int code) {
    return table().text(code);
}

}  // namespace kivo::authoring
