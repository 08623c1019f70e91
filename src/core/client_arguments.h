#pragma once
// The client's and Studio's command lines, chosen by kind and by the client year named in the launch request.

#include <cstddef>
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

// Where the launch ticket sits in an argument list: from this offset of that argument to its end.
struct TicketPosition {
    std::size_t argument = 0;
    std::size_t offset = 0;
    bool operator==(const TicketPosition&) const = default;
};

// A client's argument list and the places of the launch ticket in it, so a log can leave exactly those out.
struct ClientArguments {
    std::vector<std::string> list;
    std::vector<TicketPosition> ticket;
};

// Studio's list, or the player's in the classic, legacy play or modern style of the request's client year.
ClientArguments build_client_arguments(ClientKind kind, const LaunchRequest& request);
// Studio started without a launch URI: ["-a", negotiate URL].
std::vector<std::string> studio_login_arguments();

// True when an argument is exactly "--rloc", which only the modern client generation receives.
bool is_modern_client(std::span<const std::string> arguments);

// The list as logged: ["a", "b"] with `"` and `\` escaped; the argument after any "-t", and each ticket
// position, are written as "<ticket>".
std::string format_logged_arguments(std::span<const std::string> arguments,
                                    std::span<const TicketPosition> ticket = {});

}  // namespace korvale::core
