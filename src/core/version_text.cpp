#include "core/version_text.h"

#include <algorithm>

#include "core/text.h"

namespace korvale::core {

bool is_plausible_version(std::string_view text) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty() || trimmed.size() > 64) return false;
    return std::ranges::all_of(trimmed, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
}

}  // namespace korvale::core
