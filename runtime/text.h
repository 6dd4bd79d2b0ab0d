// Text helpers: the system keeps text as UTF-8 in memory; wire records and
// the activity log use UTF-16LE. These helpers convert and cut text by
// characters (code points), never in the middle of a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cp {

// Number of bytes of the first `maxChars` characters of UTF-8 text `s`
// (never splits a multi-byte sequence).
size_t Utf8PrefixBytes(std::string_view s, size_t maxChars);

// Cuts `s` to at most `maxChars` characters.
std::string Utf8Cut(std::string_view s, size_t maxChars);

// Number of characters (code points) in UTF-8 text.
size_t Utf8Length(std::string_view s);

// UTF-8 -> UTF-16 code units. Invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

// Writes at most `capacity` UTF-16 code units of `s` into `out` without
// splitting a surrogate pair; returns the number of units written.
size_t Utf8ToUtf16(std::string_view s, char16_t* out, size_t capacity);

// UTF-16 code units -> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// Reads a fixed-width UTF-16LE text field of `bytes.size()/2` units from a
// byte image: stops at the first NUL unit or at the end of the field.
std::string ReadUtf16Field(std::span<const uint8_t> bytes);

// Writes `text` into a fixed-width UTF-16LE field, NUL-padded; the text is cut
// so that at least one NUL unit remains. Returns false when it had to be cut.
bool WriteUtf16Field(std::span<uint8_t> bytes, std::string_view text);

// ASCII lower-case copy.
std::string AsciiLower(std::string_view s);

// Removes white space at the end / both ends.
std::string TrimRight(std::string_view s);
std::string Trim(std::string_view s);

// Value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// Exactly 2 * out.size() hexadecimal digits (either case, nothing else) into
// `out`; false, with `out` untouched, for any other text.
bool ParseHexBytes(std::string_view hex, std::span<uint8_t> out);

}  // namespace cp
