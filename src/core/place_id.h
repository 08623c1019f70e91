#pragma once
// The place a presence watcher reports on, taken from the join request or the client's arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvale::core {

// 1 to 20 ASCII digits.
bool is_place_id(std::string_view text);

// The modern join place id when there is one; otherwise the first argument that names a place:
// "-placeid" (any case) followed by a place id, or an argument whose first "placeid=" (any case) is
// directly followed by a run of digits that is a place id. Longer runs name no place.
std::optional<std::string> determine_place_id(const std::optional<std::string>& modern_join_place_id,
                                              std::span<const std::string> client_arguments);

}  // namespace korvale::core
