/*
 * Works out which proxy a URL scheme gets from a proxy list, and whether a host is exempt from
 * proxying. Exemptions come in two syntaxes: in_bypass_list takes patterns with wildcards, schemes
 * and ports, while in_no_proxy takes names that also cover their subdomains. The public functions
 * all cut their text with split and then judge entry by entry. Letter case is ignored for ASCII
 * only, so the results do not depend on the locale.
 */
#include "core/proxy_list.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace korvale::core {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Runs of separators count as one, so no part is ever empty. The parts are views into `text` and
// must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        // Without a further separator the search gives npos, the largest value, and the minimum
        // turns that into the length of the rest.
        const auto end = std::min(text.find_first_of(separators), text.size());
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return parts;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "host[:port]" with an optional "http://" in front, as a proxy URL for curl; nullopt when it is not one.
std::optional<std::string> proxy_address(std::string_view entry) {
    if (const auto mark = entry.find("://"); mark != std::string_view::npos) {
        // Only plain HTTP proxies are ever configured here; another scheme is not ours to guess at.
        if (!equal_ignoring_case(entry.substr(0, mark), "http")) return std::nullopt;
        entry.remove_prefix(mark + 3);
    }
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    // Trailing slashes are gone by now, so a slash still found here starts a path, which a proxy
    // address may not have.
    if (entry.empty() || entry.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
    const auto close = entry.rfind(']');
    const auto colon = entry.rfind(':');
    const bool has_port =
        colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    if (!has_port) return fmt::format("http://{}:80", entry);
    const std::string_view port = entry.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared as well to
    // refuse "80a". A colon at index 0 means there is no host.
    if (colon == 0 || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
        return std::nullopt;
    return fmt::format("http://{}", entry);
}

// "*" matches any run of characters, everything else itself without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // On a mismatch the last "*" takes one more character and matching resumes behind it. With
    // "*.lan" and "a.b.lan", the "." first matches after "a", "l" fails on "b", and the star grows
    // to "a.b". Going back to an earlier star is never needed, so no recursion is either.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so anything left of the pattern besides stars has nothing to match.
    return p == pattern.size();
}

bool bypass_entry_matches(std::string_view entry, const UrlParts& url) {
    // "<local>" stands for plain names such as "printer"; the colon test keeps IPv6 addresses,
    // which have no dot, from counting as local.
    if (equal_ignoring_case(entry, "<local>"))
        return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
    if (entry.starts_with('<')) return false;  // "<-loopback>" and the like: nothing to exempt
    if (const auto mark = entry.find("://"); mark != std::string_view::npos) {
        // The scheme part is a pattern too, so "http*://" covers both http and https.
        if (!wildcard_match(entry.substr(0, mark), url.scheme)) return false;
        entry.remove_prefix(mark + 3);
    }
    std::string_view host = entry;
    const auto close = entry.rfind(']');
    const auto colon = entry.rfind(':');
    // A colon starts a port when it follows a closing bracket or is the only one. "fe80::1" is
    // therefore all host, while "[fe80::1]:443" and "host:443" carry a port.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close) &&
        (close != std::string_view::npos || entry.find(':') == colon)) {
        const std::string_view port = entry.substr(colon + 1);
        host = entry.substr(0, colon);
        if (port != "*") {
            // At most five digits always fit an int, so the conversion below needs no error check.
            if (!all_digits(port) || port.size() > 5) return false;
            int value = 0;
            std::from_chars(port.data(), port.data() + port.size(), value);
            if (value != url.port) return false;
        }
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // An entry such as ":80" leaves no host and matches nothing.
    return !host.empty() && wildcard_match(host, url.host);
}

}  // namespace

std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::optional<std::string> fallback;
    for (const std::string_view entry : split(list, "; \t\r\n")) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!fallback) fallback = proxy_address(entry);
            continue;
        }
        if (equal_ignoring_case(entry.substr(0, equals), scheme)) {
            // An unusable address does not end the search; a later entry or the fallback may still
            // serve.
            if (auto address = proxy_address(entry.substr(equals + 1))) return address;
        }
    }
    return fallback;
}

bool in_bypass_list(std::string_view list, const UrlParts& url) {
    const auto entries = split(list, ";, \t\r\n");
    return std::any_of(entries.begin(), entries.end(),
                       [&](std::string_view entry) { return bypass_entry_matches(entry, url); });
}

bool in_no_proxy(std::string_view no_proxy, std::string_view host) {
    const auto entries = split(no_proxy, ", \t\r\n");
    // "*" exempts every host only as the sole entry; in a longer list it is compared like a name.
    if (entries.size() == 1 && entries.front() == "*") return true;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const bool address =
        host.find(':') != std::string_view::npos ||
        std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
        if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        // An entry of dots alone is empty by now and would otherwise equal an empty host.
        if (entry.empty()) return false;
        if (equal_ignoring_case(entry, host)) return true;
        // The character before the suffix must be a dot: "corp.lan" covers "git.corp.lan" but not
        // "mycorp.lan". The size test comes first and keeps that index from wrapping.
        return !address && host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
               equal_ignoring_case(host.substr(host.size() - entry.size()), entry);
    });
}

}  // namespace korvale::core
