#include "core/player_log.h"

#include "core/client_contract.h"
#include "core/utf.h"

namespace korvale::core {

bool is_player_log_name(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    // A leading dot starts a hidden name, not an extension.
    const auto dot = lowered.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return lowered.find(contract::player_log_name_part) != std::string::npos &&
           std::string_view(lowered).substr(dot) == contract::player_log_extension;
}

std::optional<std::size_t> newest_player_log(std::span<const LogFolderEntry> entries, std::uint64_t since) {
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.is_folder || entry.last_write < since || !is_player_log_name(entry.name)) continue;
        if (!newest || entry.last_write > entries[*newest].last_write) newest = i;
    }
    return newest;
}

std::uint64_t log_probe_since(std::uint64_t now) {
    constexpr std::uint64_t three_seconds = 30'000'000;
    return now >= three_seconds ? now - three_seconds : now;
}

}  // namespace korvale::core
