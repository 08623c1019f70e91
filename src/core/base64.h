#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

std::string base64_encode(std::string_view bytes);
// Only canonical text decodes: no character outside the alphabet, exact padding, zero trailing bits.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace korvale::core
