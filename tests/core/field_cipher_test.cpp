/*
 * Checks a text cipher that turns a character into two letters from a to p, by enciphering and
 * deciphering small texts and comparing the results. The tests build on one property: the cipher
 * carries state from one pair to the next inside a text and starts afresh with the next call.
 * Round trips cover the reversible part, while the fixed letters at the end pin the output itself,
 * which a round trip cannot do.
 */
#include "core/field_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

bool onlyLetters(const std::string& s) {
    for (char c : s) {
        if (c < 'a' || c > 'p') return false;
    }
    return true;
}

TEST(FieldCipher, DecipherUndoesEncipherForShortAndLongTextsAndAnyBytes) {
    std::string allBytes;
    // The counter is an int because a char cannot hold 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    const std::string texts[] = {"7", "12", "$0BC0AB1234567890XYZ", "-0.000012345678901", allBytes};
    // The 0xFF characters are negative where char is signed, so the round trip also covers such
    // key bytes.
    const std::string keys[] = {"48271", "1", "0123456789abcdef", std::string(16, '\xff')};
    for (const auto& key : keys) {
        for (const auto& plain : texts) {
            const std::string cipher = encipherField(key, plain);
            EXPECT_EQ(cipher.size(), 2 * plain.size());
            EXPECT_TRUE(onlyLetters(cipher)) << cipher;
            EXPECT_EQ(decipherField(key, cipher), plain) << "key " << key;
        }
    }
}

TEST(FieldCipher, EmptyAndSingleLetterTexts) {
    EXPECT_EQ(encipherField("48271", ""), "");
    EXPECT_EQ(decipherField("48271", ""), "");
    EXPECT_EQ(decipherField("48271", "k"), "");
    // A single last letter is ignored.
    const std::string cipher = encipherField("48271", "ab");
    EXPECT_EQ(decipherField("48271", cipher + "c"), "ab");
}

TEST(FieldCipher, StateRestartsForEveryFieldAndKeyMatters) {
    EXPECT_EQ(encipherField("48300", "NAV1"), encipherField("48300", "NAV1"));
    EXPECT_NE(encipherField("48300", "NAV1"), encipherField("48301", "NAV1"));
}

TEST(FieldCipher, ChangingOneCharacterChangesItsPairAndEveryPairAfter) {
    const std::string a = encipherField("48271", "ABCDEFGHIJ");
    const std::string b = encipherField("48271", "ABCDxFGHIJ");
    EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
    // Character n fills letters 2n and 2n + 1, so the change at index 4 leaves letters 0 to 7
    // alone and shows from letter 8 on.
    for (std::size_t pair = 4; pair < 10; ++pair) {
        EXPECT_NE(a.substr(2 * pair, 2), b.substr(2 * pair, 2)) << "pair " << pair;
    }
}

TEST(FieldCipher, LetterOutsideRangeTakesTheSameHalfOfThePreviousPair) {
    const std::string key = "48271";
    // First pair: an invalid letter stands for 0, i.e. "a".
    EXPECT_EQ(decipherField(key, "zc"), decipherField(key, "ac"));
    // The letter q lies past p, so it takes b, and z takes c, from the pair "bc" before them.
    EXPECT_EQ(decipherField(key, "bcqz"), decipherField(key, "bcbc"));
    EXPECT_EQ(decipherField(key, "bcdq"), decipherField(key, "bcdc"));
}

TEST(FieldCipher, LongKeysUseTheirFirstSixteenCharacters) {
    EXPECT_EQ(encipherField("0123456789abcdefXYZ", "text"),
              encipherField("0123456789abcdef", "text"));
}

// Fixed cipher texts: encoded scripts written by one build must stay readable by every later
// one, so the cipher and the record keys may never change.
TEST(FieldCipher, KnownCipherTextsStayTheSame) {
    EXPECT_EQ(recordKey(0), std::to_string(kRecordKeyBase));
    EXPECT_EQ(recordKey(41), std::to_string(kRecordKeyBase + 41));
    EXPECT_EQ(encipherField(recordKey(0), "1234"), "bmcppohj");
    EXPECT_EQ(encipherField(recordKey(7), "$0BC0"), "bhkilndpji");
}

}  // namespace
}  // namespace kivo
