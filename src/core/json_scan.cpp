#include "core/json_scan.h"

#include <cstddef>
#include <limits>

#include "core/text.h"
#include "core/utf.h"

namespace korvale::core {
namespace {

// The next character of the text at `pos`; a byte that does not start valid UTF-8 reads as U+FFFD.
std::optional<char32_t> next_character(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    return decode_utf8(text, pos).value_or(U'\uFFFD');
}

std::optional<char32_t> hex_value(std::u32string_view digits) {
    if (digits.empty()) return std::nullopt;
    char32_t value = 0;
    for (const char32_t c : digits) {
        int digit = 0;
        if (c >= U'0' && c <= U'9') {
            digit = static_cast<int>(c - U'0');
        } else if (c >= U'a' && c <= U'f') {
            digit = static_cast<int>(c - U'a' + 10);
        } else if (c >= U'A' && c <= U'F') {
            digit = static_cast<int>(c - U'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

bool is_scalar_value(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The value of the up to four characters after "\u" at `pos`, consumed whether or not they make one.
std::optional<char32_t> unicode_escape(std::string_view body, std::size_t& pos) {
    std::u32string digits;
    while (digits.size() < 4) {
        const auto d = next_character(body, pos);
        if (!d) break;
        digits += *d;
    }
    return hex_value(digits);
}

// "key": followed by what starts the value. Built by appending: GCC 12 at -O3 misreads the "+" chain as an
// overlapping copy and fails the build.
std::string key_pattern(std::string_view key, std::string_view value_start) {
    std::string pattern;
    pattern.reserve(key.size() + value_start.size() + 3);
    pattern += '"';
    pattern += key;
    pattern += "\":";
    pattern += value_start;
    return pattern;
}

}  // namespace

std::optional<std::string> extract_json_string(std::string_view body, std::string_view key) {
    const std::string pattern = key_pattern(key, "\"");
    const auto at = body.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t pos = at + pattern.size();
    std::string value;
    while (const auto c = next_character(body, pos)) {
        if (*c == U'"') return value;
        if (*c != U'\\') {
            append_utf8(value, *c);
            continue;
        }
        const auto escaped = next_character(body, pos);
        if (!escaped) return std::nullopt;
        if (*escaped == U'n' || *escaped == U'r' || *escaped == U't') {
            value += ' ';
        } else if (*escaped == U'b') {
            value += '\b';
        } else if (*escaped == U'f') {
            value += '\f';
        } else if (*escaped == U'u') {
            auto code = unicode_escape(body, pos);
            // Serializers that escape everything outside ASCII write a character above U+FFFF as its two
            // UTF-16 halves, each escaped.
            if (code && is_high_surrogate(*code) && body.substr(pos).starts_with("\\u")) {
                std::size_t low_pos = pos + 2;
                if (const auto low = unicode_escape(body, low_pos); low && is_low_surrogate(*low)) {
                    code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    pos = low_pos;
                }
            }
            if (code && is_scalar_value(*code)) append_utf8(value, *code);
        } else {
            append_utf8(value, *escaped);
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> extract_json_int(std::string_view body, std::string_view key) {
    const std::string pattern = key_pattern(key, "");
    const auto at = body.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = trim_unicode_whitespace(body.substr(at + pattern.size()));
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') break;
        ++digits;
        value = value * 10 + (c - '0');
        // Longer runs of zeros still count; only the value is bounded.
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace korvale::core
