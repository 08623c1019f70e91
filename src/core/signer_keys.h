#pragma once
// Pinned signer keys: SHA-256 digests of a signer certificate's SubjectPublicKeyInfo (DER), written as 64
// lowercase hex characters, several separated by ";".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvale::core {

// The bytes as lowercase hex, two characters each.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// True when the digest is one of the listed keys, compared exactly; an empty list holds none.
bool is_listed_key(std::string_view keys, std::string_view digest);

}  // namespace korvale::core
