#pragma once
// What the website says a player is doing, as read from its presence and place-name answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// Every field is optional; a value is kept only when it has the shape the activity may show.
struct PresenceInfo {
    // Texts come without control, zero-width and bidirectional formatting characters.
    std::optional<std::string> name{};      // trimmed, at most 100 characters, at least 2 bytes
    std::optional<std::string> creator{};   // at most 64 characters
    std::optional<std::string> icon_url{};  // https with a host, no blank or control, at most 256 bytes
    std::optional<std::int32_t> playing{};
    std::optional<std::int32_t> max_players{};
    std::optional<std::string> job_id{};    // at most 64 bytes
    std::optional<std::string> join_url{};  // https on the website or the service domain, at most 256 bytes

    friend bool operator==(const PresenceInfo&, const PresenceInfo&) = default;
};

// The presence answer's fields under their keep rules; nothing when the name is not kept.
std::optional<PresenceInfo> parse_presence_answer(std::string_view body);

// The place-name answer's name: trimmed, at least 2 bytes, cut to 100 characters.
std::optional<std::string> parse_place_name_answer(std::string_view body);

}  // namespace korvale::core
