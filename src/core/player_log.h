#pragma once
// Which of the client's log files tells how far the player has come.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvale::core {

// Times are Windows file times: 100 ns units since 1601.
struct LogFolderEntry {
    std::string name;  // UTF-8
    std::uint64_t last_write = 0;
    bool is_folder = false;
};

// A name that contains "player" (ASCII case ignored) with the extension "log" (ASCII case ignored).
bool is_player_log_name(std::string_view name);

// The newest player log written at or after `since`, by its index in listing order; among equal
// times the one listed first.
std::optional<std::size_t> newest_player_log(std::span<const LogFolderEntry> entries, std::uint64_t since);

// Fills the buffer from a source; the count read (0 at its end), or none when reading failed.
using ChunkReader = std::function<std::optional<std::size_t>(std::span<char> buffer)>;

// Whether an ASCII marker occurs in what the reader delivers, read in chunks of `chunk` bytes that overlap
// by the marker's length, so memory stays bounded whatever the size. A failed read answers false. Bytes that
// are not UTF-8 never form or break an ASCII marker, so the raw bytes answer as their decoded text would.
bool chunks_contain(const ChunkReader& read, std::string_view marker, std::size_t chunk = 1 << 20);

// The probe's reference instant: 3 seconds before `now`, or `now` itself when that would go below 0.
std::uint64_t log_probe_since(std::uint64_t now);

}  // namespace korvale::core
