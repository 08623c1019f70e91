#include "core/presence_info.h"

#include "core/json_scan.h"
#include "core/shown_text.h"
#include "core/text.h"
#include "core/utf.h"
#include "settings.h"

namespace korvale::core {
namespace {

constexpr std::size_t name_characters = 100;
constexpr std::size_t creator_characters = 64;
constexpr std::size_t url_bytes = 256;
constexpr std::size_t job_id_bytes = 64;

// The website's texts reach Discord: nothing hidden or controlling survives from them.
std::optional<std::string> cleaned(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return without_hidden_characters(*raw);
}

// Cut first, then cleaned: a cut made in cleaned text could end it in a joiner that cleaning keeps only
// between two characters.
std::string cut_then_cleaned(std::string_view raw, std::size_t characters) {
    return without_hidden_characters(first_characters(raw, characters));
}

std::optional<std::string> kept_name(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    std::string name(trim_unicode_whitespace(cut_then_cleaned(trim_unicode_whitespace(*raw), name_characters)));
    if (name.size() < 2) return std::nullopt;
    return name;
}

bool is_https_url(const std::string& url) {
    return url.size() <= url_bytes && is_clean_https_url(url);
}

// Join links lead only to the website or the service's own domain.
bool is_join_url(const std::string& url) {
    // The closing slash ends the host. Without it, a longer host that merely begins with the same
    // letters would pass too.
    const auto origin = [](std::string_view host) { return "https://" + std::string(host) + "/"; };
    return is_https_url(url) && (url.starts_with(origin(settings::website_host)) ||
                                 url.starts_with(origin(settings::service_domain)));
}

template <class Keep>
std::optional<std::string> keep_if(std::optional<std::string> value, Keep keep) {
    // An absent value skips the rule and stays absent.
    if (value && !keep(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PresenceInfo> parse_presence_answer(std::string_view body) {
    PresenceInfo info;
    info.name = kept_name(extract_json_string(body, "name"));
    if (!info.name) return std::nullopt;
    if (auto creator = extract_json_string(body, "creator"))
        info.creator = cut_then_cleaned(*creator, creator_characters);
    info.icon_url = keep_if(extract_json_string(body, "iconUrl"), is_https_url);
    info.playing = extract_json_int(body, "playing");
    info.max_players = extract_json_int(body, "maxPlayers");
    info.job_id = keep_if(cleaned(extract_json_string(body, "jobId")),
                          [](const std::string& id) { return id.size() <= job_id_bytes; });
    info.join_url = keep_if(extract_json_string(body, "joinUrl"), is_join_url);
    return info;
}

std::optional<std::string> parse_place_name_answer(std::string_view body) {
    return kept_name(extract_json_string(body, "name"));
}

}  // namespace korvale::core
