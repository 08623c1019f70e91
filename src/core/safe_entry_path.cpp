#include "core/safe_entry_path.h"

#include <array>
#include <cstddef>

#include "core/utf.h"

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

// Names Windows opens as devices in any folder, also with an extension ("NUL.txt") or blanks before it.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    const std::string lower = ascii_lower(base);
    static constexpr std::array<std::string_view, 6> plain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const std::string_view name : plain) {
        if (lower == name) return true;
    }
    if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
    const std::string_view number = std::string_view(lower).substr(3);
    // The superscript digits one to three count as well.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A component Windows would write somewhere other than a file of that name: an alternate data stream, a name
// whose trailing dots or blanks Windows drops, or a device.
bool is_unwritable_component(std::string_view component) {
    return component.find(':') != std::string_view::npos || component.ends_with('.') ||
           component.ends_with(' ') || is_device_name(component);
}

}  // namespace

std::optional<std::string> safe_relative_path(std::string_view entry_name) {
    if (entry_name.find('\0') != std::string_view::npos || !is_valid_utf8(entry_name)) return std::nullopt;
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
            if (is_unwritable_component(component)) return std::nullopt;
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
