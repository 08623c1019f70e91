#pragma once
// The launch URI of the website's links, parsed into a request whose fields hold only well-shaped values.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::core {

// Launch data carried by a launch URI; a field is set only by a value of its exact shape.
struct LaunchRequest {
    std::string launch_mode{};
    std::optional<std::string> game_info{};
    std::optional<std::string> place_launcher_url{};
    std::optional<std::string> launch_time{};
    std::optional<std::string> client_version{};
    std::optional<std::string> client_year{};
    std::optional<std::string> launch_exp{};
    std::optional<std::string> browser_tracker_id{};
    std::optional<std::string> voice_ticket{};
    std::optional<std::string> rpc_token{};
    std::optional<std::string> task{};
    std::optional<std::string> place_id{};
    std::optional<std::string> universe_id{};
    std::optional<std::string> user_id{};

    bool operator==(const LaunchRequest&) const = default;
};

// Parses a launch URI, checking place launcher URLs against the service domain of this build.
Result<LaunchRequest> parse_launch_uri(std::string_view text);

// Parses a launch URI, checking place launcher URLs against the given service domain.
Result<LaunchRequest> parse_launch_uri(std::string_view text, std::string_view service_domain);

// An rpc token: exactly 64 hexadecimal digits, either case.
bool is_rpc_token(std::string_view text);

// One of the editor tasks a link may name: "EditPlace" or "EditFile", exactly.
bool is_studio_task(std::string_view text);

}  // namespace korvale::core
