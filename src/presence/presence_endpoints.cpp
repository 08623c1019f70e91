#include "presence/presence_endpoints.h"

#include <fmt/format.h>

#include "core/log.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace korvale::presence {
namespace {

// With the token "ab34", an error naming "...&token=ab34" is logged as "...&token=<token>";
// without a token the text passes through unchanged.
std::string without_token(std::string text, const std::optional<std::string>& rpc_token) {
    if (!rpc_token) return text;
    for (auto at = text.find(*rpc_token); at != std::string::npos; at = text.find(*rpc_token, at)) {
        text.replace(at, rpc_token->size(), "<token>");
    }
    return text;
}

// The place id is digits and the token hexadecimal: neither needs escaping.
std::optional<std::string> fetch_answer(const std::string& url, const std::optional<std::string>& rpc_token) {
    auto client = net::make_presence_client();
    if (!client) return std::nullopt;
    auto body = net::fetch_text(*client, url);
    if (!body) {
        // Errors name the URL, which may hold the rpc token.
        log::get(log::rpc).debug("no presence answer: {}", without_token(body.error().text(), rpc_token));
        return std::nullopt;
    }
    return std::move(*body);
}

}  // namespace

std::optional<core::PresenceInfo> fetch_presence(std::string_view place_id,
                                                 const std::optional<std::string>& rpc_token) {
    std::string url = fmt::format("{}/client/rpc-presence?placeId={}", net::website_origin(), place_id);
    if (rpc_token) url += "&token=" + *rpc_token;
    const auto body = fetch_answer(url, rpc_token);
    if (!body) return std::nullopt;
    return core::parse_presence_answer(*body);
}

std::optional<std::string> fetch_place_name(std::string_view place_id) {
    const auto body = fetch_answer(
        fmt::format("{}/client/place-name?placeId={}", net::website_origin(), place_id), std::nullopt);
    if (!body) return std::nullopt;
    return core::parse_place_name_answer(*body);
}

}  // namespace korvale::presence
