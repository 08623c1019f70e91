#include "core/signer_keys.h"

namespace korvale::core {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

bool is_listed_key(std::string_view keys, std::string_view digest) {
    if (digest.empty()) return false;
    while (!keys.empty()) {
        const auto separator = keys.find(';');
        if (keys.substr(0, separator) == digest) return true;
        if (separator == std::string_view::npos) break;
        keys.remove_prefix(separator + 1);
    }
    return false;
}

}  // namespace korvale::core
