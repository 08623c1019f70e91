#include "core/safe_entry_path.h"

#include <cstddef>

namespace korvale::core {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Bytes of the first UTF-8 sequence; 4 means a character that takes two UTF-16 units.
std::size_t first_character_length(std::string_view name) {
    const auto lead = static_cast<unsigned char>(name.front());
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

// Windows reads any single UTF-16 unit before a ":" as a drive, not only a letter.
bool has_drive_prefix(std::string_view name) {
    const std::size_t length = first_character_length(name);
    return length < 4 && name.size() > length && name[length] == ':';
}

}  // namespace

std::optional<std::string> safe_relative_path(std::string_view entry_name) {
    if (entry_name.find('\0') != std::string_view::npos) return std::nullopt;
    // UNC and device prefixes begin with a separator too.
    if (!entry_name.empty() && (is_separator(entry_name.front()) || has_drive_prefix(entry_name))) {
        return std::nullopt;
    }

    std::size_t depth = 0;
    std::size_t start = 0;
    while (start <= entry_name.size()) {
        std::size_t end = start;
        while (end < entry_name.size() && !is_separator(entry_name[end])) ++end;
        const std::string_view component = entry_name.substr(start, end - start);
        if (component == "..") {
            if (depth == 0) return std::nullopt;
            --depth;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return std::string(entry_name);
}

bool is_folder_entry(std::string_view name) {
    return !name.empty() && is_separator(name.back());
}

}  // namespace korvale::core
