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

std::optional<int> year_value(const std::optional<std::string>& year) {
    if (!year) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(year->data(), year->data() + year->size(), value);
    if (error != std::errc() || end != year->data() + year->size()) return std::nullopt;
    return value;
}

PlayerStyle player_style(const LaunchRequest& request) {
    const auto year = year_value(request.client_year);
    if (!year) return PlayerStyle::Classic;
    if (*year <= 2012) return PlayerStyle::LegacyPlay;
    if (*year >= 2026) return PlayerStyle::Modern;
    return PlayerStyle::Classic;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void add_pair(std::vector<std::string>& out, std::string_view option,
              const std::optional<std::string>& value) {
    if (!value) return;
    out.emplace_back(option);
    out.push_back(*value);
}

std::vector<std::string> studio_arguments(const LaunchRequest& request) {
    std::vector<std::string> out = studio_login_arguments();
    const auto year = year_value(request.client_year);
    if (year && *year <= 2017) add_pair(out, "-t", request.game_info);
    out.emplace_back("-task");
    if (request.task) {
        out.push_back(*request.task);
    } else if (request.launch_mode.empty() || request.launch_mode == "edit") {
        out.emplace_back("EditPlace");
    } else {
        out.push_back(request.launch_mode);
    }
    add_pair(out, "-placeId", request.place_id);
    add_pair(out, "-universeId", request.universe_id);
    add_pair(out, "-userId", request.user_id);
    return out;
}

std::vector<std::string> classic_arguments(const LaunchRequest& request) {
    std::vector<std::string> out{"-a", negotiate_url()};
    add_pair(out, "-t", request.game_info);
    add_pair(out, "-j", request.place_launcher_url);
    add_pair(out, "-b", request.launch_time);
    add_pair(out, "--vtrexp", request.client_version);
    add_pair(out, "--launchexp", request.launch_exp);
    add_pair(out, "--browserTrackerId", request.browser_tracker_id);
    return out;
}

std::vector<std::string> legacy_play_arguments(const LaunchRequest& request) {
    const std::string ticket = request.game_info.value_or("");
    // The legacy client fetches its join script from the client-settings host, whichever host the site named.
    std::string join_url = request.place_launcher_url.value_or("");
    const std::string settings_authority = fmt::format("://{}", settings::client_settings_host);
    replace_all(join_url, fmt::format("://{}", settings::api_host), settings_authority);
    replace_all(join_url, fmt::format("://{}", settings::website_host), settings_authority);
    return {"-play",    client_settings_negotiate_url() + ticket, ticket, std::move(join_url), "nonSilent",
            "nonHidden"};
}

std::vector<std::string> modern_arguments(const LaunchRequest& request) {
    std::vector<std::string> out{"--app", "-b", request.browser_tracker_id.value_or("0")};
    if (request.launch_time) out.push_back("--launchtime=" + *request.launch_time);
    out.insert(out.end(), {std::string(contract::modern_client_argument), "en_us", "--gloc", "en_us"});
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

std::vector<std::string> build_client_arguments(ClientKind kind, const LaunchRequest& request) {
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
                                    std::optional<std::string_view> ticket) {
    if (ticket && ticket->empty()) ticket.reset();
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ", ";
        if (i > 0 && arguments[i - 1] == "-t") {
            append_quoted(out, kTicketMask);
            continue;
        }
        std::string shown = arguments[i];
        if (ticket) replace_all(shown, *ticket, kTicketMask);
        append_quoted(out, shown);
    }
    out += "]";
    return out;
}

}  // namespace korvale::core
