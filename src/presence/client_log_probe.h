#pragma once
// Reading the client's own logs to learn how far it has come. The folder belongs to the client; it is
// only ever read here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvale::presence {

// %LOCALAPPDATA%\Vantor\logs, or none when LOCALAPPDATA is not set (or not an absolute path).
std::optional<std::filesystem::path> client_logs_dir();

// True when the newest player log written at or after `since` (a file time) contains the marker.
// Every failure reads as false; nothing is kept between calls.
bool client_log_contains(const std::filesystem::path& logs_dir, std::uint64_t since,
                         std::string_view marker) noexcept;

}  // namespace korvale::presence
