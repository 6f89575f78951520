// The field cipher of encoded compiled scripts and the record keys it is used with.
//
// The cipher is PC1 in its 128-bit-key form with the byte-wise key feedback: each byte's
// keystream depends on the key text and on every plain byte before it. Cipher text is written as
// two letters "a" to "p" per plain byte (high half first). The state restarts for every field, so
// the same key and plain text always give the same cipher text.
//
// Pure functions without shared state: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// Length of the key block; a longer key text is cut to its first 16 characters.
inline constexpr std::size_t kCipherKeyBlockSize = 16;

// Enciphers plain text: the result has two letters "a" to "p" per byte of plain.
std::string encipherField(std::string_view key, std::string_view plain);

// Deciphers letter text: one character per pair of letters. A single last letter is ignored; a
// character outside "a" to "p" stands for the value the same half of the previous pair held (0 in
// the first pair).
std::string decipherField(std::string_view key, std::string_view cipher);

// Every writer and reader of encoded scripts builds the record keys from this one base constant:
// the key of a record is the decimal text of kRecordKeyBase plus the zero-based position of the
// variable record in the file. Changing it makes every encoded script unreadable.
inline constexpr std::int64_t kRecordKeyBase = 48271;

// The key text of the record at `position` (zero-based, counting every record of the file).
std::string recordKey(std::size_t position);

}  // namespace kivo
