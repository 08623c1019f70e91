/*
 * Picks the newest player log from a folder listing, works out how far back a probe looks, and
 * searches a byte stream for a marker in bounded memory. The functions share no state, and the
 * reading itself is left to the caller's ChunkReader.
 */
#include "core/player_log.h"

#include <algorithm>
#include <string>

#include "core/client_contract.h"
#include "core/utf.h"

namespace korvale::core {

bool is_player_log_name(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    // A leading dot starts a hidden name, not an extension.
    const auto dot = lowered.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    // The name is already lowered and the cut keeps the dot, so both contract constants must be
    // lower-case and the extension must include its dot.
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

bool chunks_contain(const ChunkReader& read, std::string_view marker, std::size_t chunk) {
    if (marker.empty()) return true;
    // One byte less than the marker is enough to carry over, since a whole marker would have been
    // found already: 5 bytes for a marker of 6.
    const std::size_t keep = marker.size() - 1;
    // A chunk of 0 would offer the reader no room, and its count of 0 would pass for the end.
    chunk = std::max(chunk, std::size_t{1});
    std::string buffer(keep + chunk, '\0');
    std::size_t held = 0;  // the tail of the previous chunk, at the buffer's start
    for (;;) {
        const auto got = read(std::span(buffer).subspan(held, chunk));
        if (!got) return false;
        if (*got == 0) return false;
        const std::string_view window(buffer.data(), held + *got);
        if (window.find(marker) != std::string_view::npos) return true;
        // After short reads the window may be smaller than the tail wanted; then all of it is
        // carried on.
        held = std::min(keep, window.size());
        std::copy(window.end() - static_cast<std::ptrdiff_t>(held), window.end(), buffer.begin());
    }
}

std::uint64_t log_probe_since(std::uint64_t now) {
    // In units of 100 ns, 30'000'000 make 3 seconds. The comparison below keeps the unsigned
    // subtraction from wrapping.
    constexpr std::uint64_t three_seconds = 30'000'000;
    return now >= three_seconds ? now - three_seconds : now;
}

}  // namespace korvale::core
