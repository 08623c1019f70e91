/*
 * Copies the title left to right and swaps the name at each match, resuming the search behind the
 * match in the original title.
 */
#include "core/branded_title.h"

namespace korvale::core {

std::optional<std::string> branded_title(std::string_view title) {
    constexpr std::string_view client_name = "Vantor";
    constexpr std::string_view service_name = "Korvale";
    std::size_t found = title.find(client_name);
    if (found == std::string_view::npos) return std::nullopt;
    std::string out;
    // The new name is one byte longer, so the result outgrows the title by at most one byte per
    // match.
    out.reserve(title.size() + title.size() / client_name.size());
    std::size_t from = 0;
    for (; found != std::string_view::npos; found = title.find(client_name, from)) {
        out.append(title.substr(from, found - from)).append(service_name);
        from = found + client_name.size();
    }
    out.append(title.substr(from));
    return out;
}

}  // namespace korvale::core
