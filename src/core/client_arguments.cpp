/*
 * Builds the argument list for Studio or the player from a launch request, and renders such a list
 * for the log. The player's list has one of three styles, picked by client year. Each builder that
 * places the launch ticket also records where, and format_logged_arguments masks those places; a
 * ticket put anywhere new must therefore be recorded too, or it would be logged in the clear.
 */
#include "core/client_arguments.h"

#include "core/client_contract.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "settings.h"

namespace korvale::core {
namespace {

constexpr std::string_view kTicketMask = "<ticket>";

enum class PlayerStyle { Classic, LegacyPlay, Modern };

// The whole text must be a number that fits an int: "2012L", an empty string and an absent year
// all give nullopt.
std::optional<int> year_value(const std::optional<std::string>& year) {
    if (!year) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(year->data(), year->data() + year->size(), value);
    if (error != std::errc() || end != year->data() + year->size()) return std::nullopt;
    return value;
}

// 2012 still gets LegacyPlay and 2026 already gets Modern; the years between, and a missing or
// unreadable year, get Classic.
PlayerStyle player_style(const LaunchRequest& request) {
    const auto year = year_value(request.client_year);
    if (!year) return PlayerStyle::Classic;
    if (*year <= 2012) return PlayerStyle::LegacyPlay;
    if (*year >= 2026) return PlayerStyle::Modern;
    return PlayerStyle::Classic;
}

// The search resumes behind the inserted text, so a replacement that contains `from` cannot make
// this loop forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Without a value the option is left out too, so that it cannot take the next argument for its
// value.
void add_pair(std::vector<std::string>& out, std::string_view option,
              const std::optional<std::string>& value) {
    if (!value) return;
    out.emplace_back(option);
    out.push_back(*value);
}

// "-t" and the ticket, whose whole argument is then the ticket's place.
void add_ticket(ClientArguments& out, const std::optional<std::string>& ticket) {
    if (!ticket) return;
    add_pair(out.list, "-t", ticket);
    // The index is right only straight after the push, while the ticket is the last argument.
    out.ticket.push_back({.argument = out.list.size() - 1, .offset = 0});
}

ClientArguments studio_arguments(const LaunchRequest& request) {
    ClientArguments out{.list = studio_login_arguments(), .ticket = {}};
    const auto year = year_value(request.client_year);
    // A missing or unreadable year counts as a newer Studio here, which gets no ticket.
    if (year && *year <= 2017) add_ticket(out, request.game_info);
    out.list.emplace_back("-task");
    // The launch mode is any identifier; only a task the link itself could name reaches the editor.
    if (request.task) {
        out.list.push_back(*request.task);
    } else if (is_studio_task(request.launch_mode)) {
        out.list.push_back(request.launch_mode);
    } else {
        out.list.emplace_back("EditPlace");
    }
    add_pair(out.list, "-placeId", request.place_id);
    add_pair(out.list, "-universeId", request.universe_id);
    add_pair(out.list, "-userId", request.user_id);
    return out;
}

ClientArguments classic_arguments(const LaunchRequest& request) {
    ClientArguments out{.list = {"-a", negotiate_url()}, .ticket = {}};
    add_ticket(out, request.game_info);
    add_pair(out.list, "-j", request.place_launcher_url);
    add_pair(out.list, "-b", request.launch_time);
    add_pair(out.list, "--vtrexp", request.client_version);
    add_pair(out.list, "--launchexp", request.launch_exp);
    add_pair(out.list, "--browserTrackerId", request.browser_tracker_id);
    return out;
}

ClientArguments legacy_play_arguments(const LaunchRequest& request) {
    // Missing values become empty strings instead of dropped arguments: the list keeps its six
    // places and the fixed ticket positions below stay valid.
    const std::string ticket = request.game_info.value_or("");
    // The legacy client fetches its join script from the client-settings host, whichever host the site named.
    std::string join_url = request.place_launcher_url.value_or("");
    // With "://" in front, a bare host name elsewhere in the URL is not replaced.
    const std::string settings_authority = fmt::format("://{}", settings::client_settings_host);
    replace_all(join_url, fmt::format("://{}", settings::api_host), settings_authority);
    replace_all(join_url, fmt::format("://{}", settings::website_host), settings_authority);
    std::string negotiate = client_settings_negotiate_url();
    // Taken before the ticket is appended, so the logged argument keeps the URL and ends in
    // "?suggest=<ticket>".
    const std::size_t ticket_offset = negotiate.size();
    negotiate += ticket;
    // The ticket ends the negotiate URL and stands alone after it.
    return {.list = {"-play", std::move(negotiate), ticket, std::move(join_url), "nonSilent", "nonHidden"},
            .ticket = {{.argument = 1, .offset = ticket_offset}, {.argument = 2, .offset = 0}}};
}

// The modern client is signed in through its session store and never sees the ticket.
ClientArguments modern_arguments(const LaunchRequest& request) {
    ClientArguments out{.list = {"--app", "-b", request.browser_tracker_id.value_or("0")}, .ticket = {}};
    if (request.launch_time) out.list.push_back("--launchtime=" + *request.launch_time);
    // is_modern_client recognises a list by the first of these, so it must stay an argument of its
    // own.
    out.list.insert(out.list.end(),
                    {std::string(contract::modern_client_argument), "en_us", "--gloc", "en_us"});
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string negotiate_url() {
    return fmt::format("https://{}/Login/Negotiate.ashx", settings::api_host);
}

std::string client_settings_negotiate_url() {
    return fmt::format("https://{}/Login/Negotiate.ashx?suggest=", settings::client_settings_host);
}

// The kind is decided before the year: the player styles do not apply to Studio, which makes its
// own year test.
ClientArguments build_client_arguments(ClientKind kind, const LaunchRequest& request) {
    if (kind == ClientKind::Studio) return studio_arguments(request);
    switch (player_style(request)) {
        case PlayerStyle::LegacyPlay:
            return legacy_play_arguments(request);
        case PlayerStyle::Modern:
            return modern_arguments(request);
        case PlayerStyle::Classic:
            break;
    }
    return classic_arguments(request);
}

std::vector<std::string> studio_login_arguments() {
    return {"-a", negotiate_url()};
}

bool is_modern_client(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, contract::modern_client_argument) != arguments.end();
}

std::string format_logged_arguments(std::span<const std::string> arguments,
                                    std::span<const TicketPosition> ticket) {
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ", ";
        std::string shown = arguments[i];
        // This masks by the option before the argument, so a list passed without positions still
        // hides a ticket that follows "-t".
        if (i > 0 && arguments[i - 1] == "-t") shown = kTicketMask;
        for (const TicketPosition& at : ticket) {
            // substr throws for an offset beyond the end. An offset equal to the size is allowed,
            // so even an empty ticket shows as the mask.
            if (at.argument == i && at.offset <= arguments[i].size()) {
                shown = arguments[i].substr(0, at.offset) + std::string(kTicketMask);
            }
        }
        append_quoted(out, shown);
    }
    out += "]";
    return out;
}

}  // namespace korvale::core
