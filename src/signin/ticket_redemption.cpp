#include "signin/ticket_redemption.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/cookie_text.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace korvale::signin {

namespace {

constexpr int redemption_timeout_seconds = 15;

}  // namespace

bool is_launch_ticket(std::string_view ticket) {
    return ticket.size() == 64 && std::ranges::all_of(ticket, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string redemption_body(std::string_view ticket) {
    return fmt::format(R"({{"authenticationTicket":"{}"}})", ticket);
}

core::Result<std::string> redeem_ticket(std::string_view ticket) {
    if (!is_launch_ticket(ticket)) return core::fail("the launch ticket has an unexpected format");
    auto client = net::make_http_client(redemption_timeout_seconds);
    if (!client) return std::unexpected(std::move(client.error()));
    const std::string url = net::ticket_redeem_url();
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"VTRAuthenticationNegotiation", "1"},
        {"Content-Type", "application/json"},
    };
    // The ticket signs the player in: a redirect must not carry it to any host but the API's.
    const auto response =
        net::post(*client, url, headers, redemption_body(ticket), {.follow_redirects = false});
    if (!response) return std::unexpected(response.error());
    // Worded as the HTTP layer words a failed status for its other requests; a redirect not followed fails
    // the same way.
    if (response->status >= 300 && response->status <= 599) {
        return core::fail(fmt::format("HTTP status {} for {}", response->status, url));
    }
    auto cookie = core::find_session_cookie(response->headers);
    if (!cookie) return core::fail("the website sent no session");
    return std::move(*cookie);
}

}  // namespace korvale::signin
