#include "core/shell_link.h"

#include <cstddef>

#include "core/command_line.h"
#include "core/command_line_options.h"
#include "core/utf.h"

namespace korvale::core {

namespace {

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::optional<std::string> shell_link(std::u16string_view line) {
    if (split_command_line(line).size() <= 2) return std::nullopt;

    // Past the program name, by the splitting rule for it: every quote toggles, a blank outside quotes ends it.
    std::size_t pos = 0;
    bool quoted = false;
    for (; pos < line.size() && (quoted || !is_blank(line[pos])); ++pos) {
        if (line[pos] == u'"') quoted = !quoted;
    }
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != u'"') return std::nullopt;

    std::u16string_view rest = line.substr(pos + 1);
    if (rest.empty() || rest.back() != u'"') return std::nullopt;
    rest.remove_suffix(1);
    std::string link = utf16_to_utf8(rest);
    if (!is_launch_uri_argument(link)) return std::nullopt;
    return link;
}

}  // namespace korvale::core
