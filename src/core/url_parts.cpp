#include "core/url_parts.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace korvale::core {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_scheme(std::string_view text) {
    if (text.empty()) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text.front())) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// Splits "scheme://rest" into its scheme (empty when the text has none) and the rest.
std::pair<std::string_view, std::string_view> split_scheme(std::string_view text) {
    const auto mark = text.find("://");
    if (mark == std::string_view::npos || !is_scheme(text.substr(0, mark))) return {{}, text};
    return {text.substr(0, mark), text.substr(mark + 3)};
}

// The authority ends at the first "/", "?" or "#".
std::size_t authority_end(std::string_view rest) {
    const auto end = rest.find_first_of("/?#");
    return end == std::string_view::npos ? rest.size() : end;
}

int default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view url) {
    const auto [scheme, rest] = split_scheme(url);
    if (scheme.empty()) return std::nullopt;
    std::string_view authority = rest.substr(0, authority_end(rest));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    UrlParts parts;
    parts.scheme = lower(scheme);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    parts.host = lower(host);
    parts.port = default_port(parts.scheme);
    if (!port.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        parts.port = value;
    }
    return parts;
}

std::string url_origin(std::string_view url) {
    const auto parts = url_parts(url);
    if (!parts) return without_credentials(url);
    const bool literal = parts->host.find(':') != std::string::npos;
    return fmt::format("{}://{}{}{}:{}", parts->scheme, literal ? "[" : "", parts->host, literal ? "]" : "",
                       parts->port);
}

std::string without_credentials(std::string_view url) {
    const auto [scheme, rest] = split_scheme(url);
    const std::string_view authority = rest.substr(0, authority_end(rest));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, url.size() - rest.size()));
    out += rest.substr(at + 1);
    return out;
}

std::string proxy_without_credentials(std::string_view proxy) {
    const auto [scheme, rest] = split_scheme(proxy);
    const auto at = rest.rfind('@');
    if (at == std::string_view::npos) return std::string(proxy);
    std::string out(proxy.substr(0, proxy.size() - rest.size()));
    out += rest.substr(at + 1);
    return out;
}

}  // namespace korvale::core
