#pragma once
// Conversions between UTF-16 and UTF-8 and checks of UTF-8 byte strings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// Converts UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Converts UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Returns the bytes with every maximal invalid subpart replaced by U+FFFD (EF BF BD).
std::string sanitize_utf8(std::string_view bytes);

// Tells whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes one code point starting at `pos` and advances `pos` past it. An invalid sequence yields
// nothing and advances past its maximal subpart only, so the byte that broke it is read again.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The first `count` characters of UTF-8 text (all of it when it is shorter); never splits a character.
std::string_view first_characters(std::string_view text, std::size_t count);

// Lowers the ASCII letters A-Z; every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace korvale::core
