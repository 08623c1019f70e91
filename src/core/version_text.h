#pragma once

#include <string_view>

namespace korvale::core {

// A version text from the network: after trimming, 1 to 64 of ASCII letters, digits, "_", "-", ".".
bool is_plausible_version(std::string_view text);

}  // namespace korvale::core
