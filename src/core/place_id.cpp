/*
 * Finds the place id in the join request or the client's arguments. An id from the join request is
 * returned as it is, without a check; otherwise the arguments are scanned in order and the first
 * one that yields a valid id ends the search. Ids stay text throughout, so leading zeros and
 * values beyond 64 bits are kept.
 */
#include "core/place_id.h"

#include <algorithm>

#include "core/utf.h"

namespace korvale::core {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_ascii_digit);
}

// A run longer than a place id is no place id, as in the launch request.
std::optional<std::string> digits_after_query_key(std::string_view lowered) {
    constexpr std::string_view key = "placeid=";
    const auto at = lowered.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = lowered.substr(at + key.size());
    // For "placeid=123&x=1" the run is 3 and gives "123"; without a digit after the key it is 0,
    // which is_place_id refuses.
    const auto run = std::ranges::find_if_not(rest, is_ascii_digit) - rest.begin();
    const std::string_view digits = rest.substr(0, static_cast<std::size_t>(run));
    if (!is_place_id(digits)) return std::nullopt;
    return std::string(digits);
}

}  // namespace

bool is_place_id(std::string_view text) {
    return text.size() <= 20 && all_digits(text);
}

std::optional<std::string> determine_place_id(const std::optional<std::string>& modern_join_place_id,
                                              std::span<const std::string> client_arguments) {
    if (modern_join_place_id) return modern_join_place_id;
    for (std::size_t i = 0; i < client_arguments.size(); ++i) {
        const std::string lowered = ascii_lower(client_arguments[i]);
        // A trailing "-placeid" has no value to read. When the next argument is no id, the scan
        // goes on and looks at that argument in its own turn.
        if (lowered == "-placeid" && i + 1 < client_arguments.size() &&
            is_place_id(client_arguments[i + 1])) {
            return client_arguments[i + 1];
        }
        if (auto digits = digits_after_query_key(lowered)) return digits;
    }
    return std::nullopt;
}

}  // namespace korvale::core
