#pragma once
// The client's and Studio's command lines, chosen by kind and by the client year named in the launch request.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_kind.h"
#include "core/launch_uri.h"

namespace korvale::core {

// "https://<API host>/Login/Negotiate.ashx", from this build's settings.
std::string negotiate_url();
// "https://<client-settings host>/Login/Negotiate.ashx?suggest=", from this build's settings.
std::string client_settings_negotiate_url();

// Studio's list, or the player's in the classic, legacy play or modern style of the request's client year.
std::vector<std::string> build_client_arguments(ClientKind kind, const LaunchRequest& request);
// Studio started without a launch URI: ["-a", negotiate URL].
std::vector<std::string> studio_login_arguments();

// True when an argument is exactly "--rloc", which only the modern client generation receives.
bool is_modern_client(std::span<const std::string> arguments);

// The list as logged: ["a", "b"] with `"` and `\` escaped; the argument after "-t", and the ticket
// wherever it occurs in an argument, are written as "<ticket>".
std::string format_logged_arguments(std::span<const std::string> arguments,
                                    std::optional<std::string_view> ticket);

}  // namespace korvale::core
