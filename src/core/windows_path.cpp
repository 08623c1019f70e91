#include "core/windows_path.h"

#include <string>

#include "core/utf.h"

namespace korvale::core {
namespace {

// The path with "/" as "\", ASCII letters lowered, no "\\?\" prefix and no trailing separators.
std::string comparable(std::string_view path) {
    if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) path.remove_prefix(4);
    std::string text = ascii_lower(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

}  // namespace

bool same_windows_path(std::string_view a, std::string_view b) {
    return comparable(a) == comparable(b);
}

bool is_below_windows_folder(std::string_view path, std::string_view folder) {
    const std::string inner = comparable(path);
    const std::string outer = comparable(folder);
    if (outer.empty()) return false;
    return inner.size() > outer.size() + 1 && inner.starts_with(outer) && inner[outer.size()] == '\\';
}

}  // namespace korvale::core
