/*
 * Turns the text of a launch link into a LaunchRequest. The text after the first colon is cut into
 * pieces at plus signs; each value is decoded and then handed with its key to apply_piece, which
 * picks the check for that key. A value that fails its check and an unknown key are dropped in
 * silence, so a text without a colon is the one error. Because decoding comes before checking, the
 * checks see the same bytes that are stored.
 */
#include "core/launch_uri.h"

#include <cstddef>
#include <functional>
#include <vector>

#include "core/utf.h"
#include "settings.h"

namespace korvale::core {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass: "%3A" gives 3 * 16 + 10 = 58, a colon, and "%253A" gives "%3A", not a colon. A percent
// sign without two hexadecimal digits after it is copied as it stands.
std::string percent_decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// True for empty text, so callers that need a value must check the length themselves.
template <class Pred>
bool all_bytes(std::string_view v, Pred pred) {
    for (const char c : v)
        if (!pred(c)) return false;
    return true;
}

bool is_identifier(std::string_view v, std::size_t max) {
    return !v.empty() && v.size() <= max && v.front() != '-' &&
           all_bytes(v, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// The value stays text and is not converted, so 20 digits cannot overflow and leading zeros
// survive.
bool is_digits(std::string_view v) {
    return !v.empty() && v.size() <= 20 && all_bytes(v, is_ascii_digit);
}

bool is_ticket(std::string_view v) {
    constexpr std::string_view extra = "._~=/+-:%;,";
    return !v.empty() && v.size() <= 4096 && v.front() != '-' &&
           all_bytes(v, [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// The length is checked first, which keeps the four indexes in range.
bool is_year(std::string_view v) {
    if (v.size() != 4 || !all_bytes(v, is_ascii_digit)) return false;
    const int year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
    return year >= 2008 && year <= 2030;
}

bool is_voice_ticket(std::string_view v) {
    return v.size() >= 32 && v.size() <= 128 &&
           all_bytes(v, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_place_launcher_url(std::string_view v, std::string_view service_domain) {
    if (v.size() > 2048) return false;
    if (!all_bytes(v, [](char c) { return c >= 0x21 && c <= 0x7E && c != '"' && c != '\\'; })) return false;

    std::string_view rest;
    if (v.starts_with("https://"))
        rest = v.substr(8);
    else if (v.starts_with("http://"))
        rest = v.substr(7);
    else
        return false;

    // The authority ends at the first slash, question mark or hash; without one it is all of the
    // rest.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // With a user name and password before an at sign, the cut at the first colon below would take
    // the user name for the host.
    if (authority.find('@') != std::string_view::npos) return false;
    const std::string host = ascii_lower(authority.substr(0, authority.find(':')));
    const std::string domain = ascii_lower(service_domain);
    return host == domain || host.ends_with("." + domain);
}

// Returns the first digits-only value whose name is placeid in any letter case; in
// "?placeId=x&PLACEID=12" the first piece fails the check and the result is "12". The fragment is
// cut off before the search.
std::optional<std::string> place_id_from_query(std::string_view url) {
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value = piece.substr(eq + 1);
            if (ascii_lower(name) == "placeid" && is_digits(value)) return std::string(value);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// One row of the key table: the member pointer says which field of the request a value that passes
// the check goes to.
struct SimpleField {
    std::string_view key;
    std::optional<std::string> LaunchRequest::*field;
    std::function<bool(std::string_view)> accepts;
};

// Built on the first call and shared after that. Keys are compared exactly, so each accepted
// spelling needs its own row: "placeId" and "placeid" match, "PlaceId" does not.
const std::vector<SimpleField>& simple_fields() {
    static const std::vector<SimpleField> fields = {
        {"gameinfo", &LaunchRequest::game_info, is_ticket},
        {"launchtime", &LaunchRequest::launch_time, is_digits},
        {"clientversion", &LaunchRequest::client_version,
         [](std::string_view v) { return is_identifier(v, 64); }},
        {"clientyear", &LaunchRequest::client_year, is_year},
        {"launchexp", &LaunchRequest::launch_exp, [](std::string_view v) { return is_identifier(v, 64); }},
        {"browsertrackerid", &LaunchRequest::browser_tracker_id, is_digits},
        {"voiceticket", &LaunchRequest::voice_ticket, is_voice_ticket},
        {"rpctoken", &LaunchRequest::rpc_token, is_rpc_token},
        {"task", &LaunchRequest::task, is_studio_task},
        {"placeId", &LaunchRequest::place_id, is_digits},
        {"placeid", &LaunchRequest::place_id, is_digits},
        {"universeId", &LaunchRequest::universe_id, is_digits},
        {"universeid", &LaunchRequest::universe_id, is_digits},
        {"userId", &LaunchRequest::user_id, is_digits},
        {"userid", &LaunchRequest::user_id, is_digits},
    };
    return fields;
}

// A refused value leaves the field as it was, so an earlier good value survives a later bad one,
// while a later good value for a table key replaces it.
void apply_piece(LaunchRequest& request, std::string_view key, const std::string& value,
                 std::string_view service_domain) {
    if (key == "launchmode" || key == "1") {
        if (is_identifier(value, 32)) request.launch_mode = value;
        return;
    }
    if (key == "placelauncherurl") {
        if (!is_place_launcher_url(value, service_domain)) return;
        // The id in the URL only fills a gap. A placeId piece of the link wins in either order: an
        // earlier one blocks this line, a later one overwrites its result.
        if (!request.place_id) request.place_id = place_id_from_query(value);
        request.place_launcher_url = value;
        return;
    }
    for (const auto& f : simple_fields()) {
        if (f.key == key) {
            if (f.accepts(value)) request.*f.field = value;
            return;
        }
    }
}

}  // namespace

bool is_rpc_token(std::string_view v) {
    return v.size() == 64 && all_bytes(v, [](char c) { return hex_value(c) >= 0; });
}

bool is_studio_task(std::string_view v) {
    return v == "EditPlace" || v == "EditFile";
}

Result<LaunchRequest> parse_launch_uri(std::string_view text) {
    return parse_launch_uri(text, settings::service_domain);
}

Result<LaunchRequest> parse_launch_uri(std::string_view text, std::string_view service_domain) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return fail("missing scheme separator in URI");
    std::string_view body = text.substr(colon + 1);

    LaunchRequest request;
    while (true) {
        // Splitting happens before decoding, so "%2B" puts a plus sign into a value without ending
        // the piece. From "x:1+launchmode:play+clientyear:2016" come three pieces: "1" has no
        // colon and is skipped, the others set launch_mode and client_year.
        const std::size_t plus = body.find('+');
        const std::string_view piece = body.substr(0, plus);
        const std::size_t sep = piece.find(':');
        if (sep != std::string_view::npos) {
            const std::string value = sanitize_utf8(percent_decode(piece.substr(sep + 1)));
            apply_piece(request, piece.substr(0, sep), value, service_domain);
        }
        if (plus == std::string_view::npos) break;
        body.remove_prefix(plus + 1);
    }
    return request;
}

}  // namespace korvale::core
