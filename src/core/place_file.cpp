/*
 * Judges a path by its text alone, without asking the file system: whether its last component has
 * a known extension, and whether it names a place independent of the working folder.
 */
#include "core/place_file.h"

#include <algorithm>

#include "core/utf.h"

namespace korvale::core {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

bool has_place_file_extension(std::string_view path) {
    // Only the part after the last separator counts, so the dot in "a.korvalevtm/b" gives no
    // extension.
    const std::size_t sep = path.find_last_of("/\\");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot leads it, like ".korvalevtm", is a hidden file without extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return false;
    const std::string lowered = ascii_lower(extension);
    return std::ranges::any_of(place_file_extensions,
                               [&](std::string_view known) { return lowered == known; });
}

bool is_fully_qualified_path(std::string_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
    const bool drive_letter =
        path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // The size test inside drive_letter comes first in this chain and keeps the two later
    // characters in range.
    return drive_letter && path[1] == ':' && is_separator(path[2]);
}

}  // namespace korvale::core
