#include "core/text.h"

#include <array>
#include <cstddef>

namespace korvale::core {

namespace {

// UTF-8 encodings of the white space characters outside ASCII. UTF-8 lead bytes never look like
// continuation bytes, so matching these at either end of valid text cannot split a character.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white space character at the front (or back) of the text, 0 when there is none.
std::size_t space_length(std::string_view text, bool at_front) {
    if (text.empty()) return 0;
    if (is_ascii_space(at_front ? text.front() : text.back())) return 1;
    const auto matches = [&](std::string_view space) {
        return at_front ? text.starts_with(space) : text.ends_with(space);
    };
    for (const auto space : wide_spaces) {
        if (matches(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (const std::size_t n = space_length(text, true)) text.remove_prefix(n);
    while (const std::size_t n = space_length(text, false)) text.remove_suffix(n);
    return text;
}

}  // namespace korvale::core
