#pragma once
// A client window's title with the service's name in place of the client's.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// The title with every "Vantor" (case-sensitive) replaced by "Korvale"; nothing when the title has none,
// so that a title already branded is left alone.
std::optional<std::string> branded_title(std::string_view title);

}  // namespace korvale::core
