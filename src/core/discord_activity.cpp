#include "core/discord_activity.h"

#include <nlohmann/json.hpp>

#include "core/shown_text.h"
#include "core/text.h"
#include "settings.h"

namespace korvale::core {
namespace {

// nlohmann::json keeps object members in a std::map, so keys come out in ascending byte order.
using Json = nlohmann::json;

std::string service_origin() {
    return "https://" + std::string(settings::service_domain);
}

// Discord refuses the whole activity over one text out of these bounds, counted in UTF-16 units.
constexpr std::size_t shortest_text = 2;
constexpr std::size_t longest_text = 128;

// Cut after any prefix is added, so the prefix counts too; cleaned after the cut, so the cut leaves no joiner
// or blank at the end.
std::string within_text_limit(std::string_view text) {
    return std::string(trim_unicode_whitespace(without_hidden_characters(first_utf16_units(text, longest_text))));
}

bool has_party(const PresenceInfo& info) {
    return info.playing && info.max_players && info.job_id && !info.job_id->empty() && *info.playing >= 1 &&
           *info.max_players >= *info.playing;
}

Json one_button(std::string_view label, std::string_view url) {
    return Json::array({Json{{"label", label}, {"url", url}}});
}

}  // namespace

std::string service_icon_url() {
    return "https://" + std::string(settings::api_host) + "/setup/rpc/icon.png";
}

Json play_activity(const PresenceInfo& info, std::uint64_t start) {
    std::string details = within_text_limit(info.name.value_or(""));
    // A name of one unit (one character of two or three bytes) would be refused.
    if (utf16_length(details) < shortest_text) details = "Playing Korvale";
    Json assets{{"large_image", info.icon_url.value_or(service_icon_url())}, {"large_text", details}};
    if (info.icon_url) {
        assets["small_image"] = service_icon_url();
        assets["small_text"] = "Korvale";
    }
    Json activity{
        {"assets", std::move(assets)},
        {"buttons", one_button("Join Game", info.join_url.value_or(service_origin()))},
        {"details", details},
        {"state",
         info.creator ? within_text_limit("by " + *info.creator) : std::string("Playing on Korvale")},
        {"timestamps", Json{{"start", start}}},
    };
    if (has_party(info)) {
        activity["party"] =
            Json{{"id", *info.job_id}, {"size", Json::array({*info.playing, *info.max_players})}};
    }
    return activity;
}

Json studio_activity(const std::optional<std::string>& place_name, std::uint64_t start) {
    return Json{
        {"assets", Json{{"large_image", service_icon_url()}, {"large_text", "Korvale"}}},
        {"buttons", one_button("Visit Korvale", service_origin())},
        {"details", "Korvale Studio"},
        {"state", place_name ? within_text_limit("Editing " + *place_name) : std::string("In the editor")},
        {"timestamps", Json{{"start", start}}},
    };
}

std::string handshake_payload(std::string_view application_id) {
    return compact_json(Json{{"client_id", application_id}, {"v", 1}});
}

std::string set_activity_payload(const Json& activity, std::uint32_t pid, std::string_view nonce) {
    return compact_json(Json{
        {"args", Json{{"activity", activity}, {"pid", pid}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", nonce}});
}

std::string close_payload() {
    return compact_json(Json::object());
}

std::string compact_json(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvale::core
