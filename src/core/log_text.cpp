/*
 * Finds control characters in UTF-8 text and writes them as visible escapes, looking at bytes
 * without decoding them. Both public functions rest on the same two predicates, so text in which
 * the first finds nothing comes out of the second unchanged.
 */
#include "core/log_text.h"

#include <fmt/format.h>

namespace korvale::core {
namespace {

bool is_c0_or_del(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// U+0080 to U+009F are encoded as C2 80 to C2 9F.
bool is_c1_at(std::string_view text, std::size_t i) {
    // The size is tested before the second byte is read, so a C2 at the very end is no match.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

bool has_control_characters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_c0_or_del(static_cast<unsigned char>(text[i])) || is_c1_at(text, i)) return true;
    }
    return false;
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_c1_at(text, i)) {
            out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_c0_or_del(c)) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace korvale::core
