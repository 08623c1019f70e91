#pragma once
// Which of the client's log files tells how far the player has come.

#include <cstdint>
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

// The probe's reference instant: 3 seconds before `now`, or `now` itself when that would go below 0.
std::uint64_t log_probe_since(std::uint64_t now);

}  // namespace korvale::core
