#pragma once
// Random (version 4) UUIDs, from random bytes the caller provides.

#include <array>
#include <cstdint>
#include <string>

namespace korvale::core {

// The bytes with the version and variant bits set, as 36 lower-case hexadecimal digits and hyphens.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace korvale::core
