/*
 * Takes the session cookie out of response headers and puts it into the text of the client's
 * cookie store. The value from find_session_cookie becomes a line through session_cookie_entry,
 * and cookie_text_with_session appends that line to the entries that split_cookie_entries cut from
 * the old text. The last two functions write and read the JSON around the payload, which they pass
 * through without encoding or decoding it.
 */
#include "core/cookie_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "core/utf.h"

namespace korvale::core {

namespace {

constexpr std::string_view entry_separator = "; ";
// 2033-05-18 03:33:20 UTC: far enough ahead that the client never drops the session as expired.
constexpr long long session_expiry = 2000000000;

bool is_header_text(std::string_view value) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trim_front(std::string_view text) {
    // Both ends are trimmed only to learn where the text starts; the result keeps its trailing
    // whitespace. Blank text is handled apart, so the offset is never taken from an empty view.
    const std::string_view trimmed = trim_unicode_whitespace(text);
    return trimmed.empty() ? std::string_view()
                           : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

bool is_session_cookie_value(std::string_view value) {
    return value.size() >= 32 && value.size() <= 4096 &&
           std::ranges::all_of(value, [](char c) { return c >= 0x21 && c <= 0x7E && c != ',' && c != ';'; });
}

std::optional<std::string> find_session_cookie(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        // An unusable header is skipped rather than ending the search, so a later one can still
        // supply the cookie.
        if (ascii_lower(name) != "set-cookie" || !is_header_text(value)) continue;
        const std::string_view pair =
            trim_unicode_whitespace(std::string_view(value).substr(0, value.find(';')));
        // The first "=" ends the name, so a value may hold more of them: "a=b=c" has the value
        // "b=c". The name must match in exact case.
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view cookie = pair.substr(equals + 1);
        if (pair.substr(0, equals) == session_cookie_name && is_session_cookie_value(cookie)) {
            return std::string(cookie);
        }
    }
    return std::nullopt;
}

std::string session_cookie_entry(std::string_view service_domain, std::string_view cookie) {
    // The tab-separated fields are domain, subdomain flag, path, secure flag, expiry, name and
    // value.
    return fmt::format("#HttpOnly_.{}\tTRUE\t/\tTRUE\t{}\t{}\t{}", service_domain, session_expiry,
                       session_cookie_name, cookie);
}

// The entries are views into the given text, which must outlive them. Empty text gives one empty
// entry, and "a; " gives "a" and an empty one.
std::vector<std::string_view> split_cookie_entries(std::string_view text) {
    std::vector<std::string_view> entries;
    for (;;) {
        const auto at = text.find(entry_separator);
        entries.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return entries;
        text.remove_prefix(at + entry_separator.size());
    }
}

std::string cookie_text_with_session(const std::vector<std::string_view>& existing, std::string_view entry) {
    std::string text;
    for (const std::string_view old : existing) {
        // Without the dot, so a session entry of any older shape goes too.
        if (trim_unicode_whitespace(old).empty() || old.find("VANTORSECURITY") != std::string_view::npos)
            continue;
        // Each kept entry brings its own separator, so the new entry can follow directly even when
        // nothing was kept. Old entries "a" and "" with the new entry "e" give "a; e".
        text += old;
        text += entry_separator;
    }
    text += entry;
    return text;
}

std::string cookie_store_file_text(std::string_view payload) {
    // Doubled braces are literal ones to fmt. The payload is not escaped, so it must hold no quote
    // or backslash, which base64 never does.
    return fmt::format(R"({{"CookiesVersion":"1","CookiesData":"{}"}})", payload);
}

std::optional<std::string_view> cookie_store_payload(std::string_view file_text) {
    constexpr std::string_view member = R"("CookiesData")";
    const auto at = file_text.find(member);
    if (at == std::string_view::npos) return std::nullopt;
    // Whitespace is allowed on both sides of the colon, so a file laid out differently from
    // cookie_store_file_text can be read too.
    std::string_view rest = trim_front(file_text.substr(at + member.size()));
    if (!rest.starts_with(':')) return std::nullopt;
    rest = trim_front(rest.substr(1));
    if (!rest.starts_with('"')) return std::nullopt;
    rest.remove_prefix(1);
    return rest.substr(0, rest.find('"'));
}

}  // namespace korvale::core
