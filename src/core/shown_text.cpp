#include "core/shown_text.h"

#include <vector>

#include "core/url_parts.h"
#include "core/utf.h"

namespace korvale::core {
namespace {

struct CodePoint {
    char32_t value = 0;
    std::size_t begin = 0;  // byte offset in the text
};

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        out.push_back({decode_utf8(text, pos).value_or(U'\uFFFD'), begin});
    }
    return out;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Controls that stand for a gap between words keep the gap; the JSON scanner reads \n, \r and \t so too.
bool is_spacing_control(char32_t c) {
    return (c >= U'\t' && c <= U'\r') || c == 0x85;
}

bool is_joiner(char32_t c) {
    return c == 0x200C || c == 0x200D;
}

bool is_hidden(char32_t c) {
    return is_control(c) ||
           // zero-width space, left-to-right and right-to-left marks, the Arabic letter mark
           c == 0x200B || c == 0x200E || c == 0x200F || c == 0x061C ||
           // word joiner and the invisible operators, the old Mongolian vowel separator, the byte-order mark
           (c >= 0x2060 && c <= 0x2064) || c == 0x180E || c == 0xFEFF ||
           // bidirectional embeddings and overrides, then isolates
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_white_space(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Code points that belong to the character before them.
bool extends_previous(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) ||    // combining marks
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||  // variation selectors
           (c >= 0x1F3FB && c <= 0x1F3FF) ||                                  // skin tones
           (c >= 0xE0020 && c <= 0xE007F) ||                                  // emoji tags
           is_joiner(c);
}

std::size_t units_of(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

}  // namespace

std::string without_hidden_characters(std::string_view text) {
    std::vector<char32_t> kept;
    kept.reserve(text.size());
    for (const auto& point : code_points(text)) {
        if (is_spacing_control(point.value)) {
            kept.push_back(U' ');
        } else if (!is_hidden(point.value)) {
            kept.push_back(point.value);
        }
    }
    const auto joinable = [](char32_t c) { return !is_joiner(c) && !is_white_space(c); };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (is_joiner(kept[i]) &&
            (i == 0 || i + 1 == kept.size() || !joinable(kept[i - 1]) || !joinable(kept[i + 1])))
            continue;
        append_utf8(out, kept[i]);
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();)
        units += units_of(decode_utf8(text, pos).value_or(U'\uFFFD'));
    return units;
}

std::string_view first_utf16_units(std::string_view text, std::size_t units) {
    const auto points = code_points(text);
    std::size_t used = 0;
    std::size_t fits = 0;  // code points that fit
    while (fits < points.size() && used + units_of(points[fits].value) <= units)
        used += units_of(points[fits++].value);
    if (fits == points.size()) return text;
    // Back to the start of the character the cut would split; when that is the first one, split it after all.
    std::size_t cut = fits;
    while (cut > 0 && (extends_previous(points[cut].value) || is_joiner(points[cut - 1].value))) --cut;
    if (cut == 0) cut = fits;
    return text.substr(0, points[cut].begin);
}

bool is_clean_https_url(std::string_view url) {
    if (!url.starts_with("https://") || !is_valid_utf8(url)) return false;
    const auto parts = url_parts(url);
    if (!parts || parts->host.empty()) return false;
    for (const auto& point : code_points(url)) {
        if (is_white_space(point.value) || is_hidden(point.value) || is_joiner(point.value)) return false;
    }
    return true;
}

}  // namespace korvale::core
