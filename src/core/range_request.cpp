/*
 * Decides whether an interrupted download may be continued and whether the server's partial answer
 * fits the bytes already held. range_validator picks the value that guards the request, reading
 * headers through single_header and dates through parse_http_date. The answer's Content-Range goes
 * through parse_content_range, and continues_at compares the result with the wanted offset and
 * size. No function keeps state, and text that does not parse gives nullopt instead of a partial
 * result.
 */
#include "core/range_request.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace korvale::core {
namespace {

// ASCII letters only, independent of the locale; other bytes pass unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::uint64_t> number(std::string_view text) {
    // Nineteen digits stay below 10^19, which fits in 64 bits, so the value cannot overflow.
    // Longer text is refused even if it is only padded with zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" would pass as 12 without the check on the
    // end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Exactly `count` digits and no sign; parsing into an int with from_chars would let "-1" through
// as a two-character field.
std::optional<int> digits(std::string_view text, std::size_t count) {
    if (text.size() != count) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: for 6 November, (153 * 8 + 2) / 5 + 6 - 1 = 250.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // 1994-11-06 has era 4 and doe 144155, which gives day 9075.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_token_text(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace

// The view points into `headers`, so it is valid only while that list lives unchanged.
std::optional<std::string_view> single_header(const HeaderList& headers, std::string_view name) {
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (!equal_ignoring_case(key, name)) continue;
        // A repeat is refused even when both values are equal.
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (value.size() < 6 || !equal_ignoring_case(value.substr(0, 6), "bytes ")) return std::nullopt;
    value.remove_prefix(6);
    while (value.starts_with(' ')) value.remove_prefix(1);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(value.substr(0, dash));
    const auto last = number(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = number(total);
        // `last` is inclusive, so the total must exceed it: "0-99/100" passes, "0-99/99" does not.
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool continues_at(const ContentRange& range, std::uint64_t offset, std::uint64_t total) {
    // A total of 0 is ruled out before total - 1 could wrap around. An unknown total ("*") never
    // matches. Continuing at 500 of 1000 bytes takes exactly "500-999/1000".
    return range.first == offset && total > 0 && range.last == total - 1 && range.total == total;
}

// The length is tested first, which keeps the fixed positions read after it in range.
std::optional<std::int64_t> parse_http_date(std::string_view value) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed widths throughout.
    if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' ||
        value[16] != ' ' || value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT")
        return std::nullopt;
    constexpr std::array<std::string_view, 7> week = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    bool named_day = false;
    for (const auto name : week) named_day = named_day || value.substr(0, 3) == name;
    if (!named_day) return std::nullopt;
    constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned month = 0;
    for (unsigned i = 0; i < months.size(); ++i) {
        if (value.substr(8, 3) == months[i]) month = i + 1;
    }
    const auto day = digits(value.substr(5, 2), 2);
    const auto year = digits(value.substr(12, 4), 4);
    const auto hour = digits(value.substr(17, 2), 2);
    const auto minute = digits(value.substr(20, 2), 2);
    const auto second = digits(value.substr(23, 2), 2);
    // Second 60 admits a leap second, which counts the same as the first second of the next
    // minute.
    if (month == 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    const std::int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::string> range_validator(const HeaderList& headers) {
    // Asked separately because single_header gives nullopt for a repeated ETag as well as a
    // missing one, and only a missing one may lead on to the date.
    const bool tagged = std::any_of(headers.begin(), headers.end(),
                                    [](const auto& h) { return equal_ignoring_case(h.first, "ETag"); });
    if (tagged) {
        // A strong tag is a quoted string; "W/" marks a weak one, which may not guard a range, and with a tag
        // of any kind the date may not stand in for it.
        const auto etag = single_header(headers, "ETag");
        // Two characters at least, or a lone quote would count as both the opening and the closing
        // one.
        if (etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"' && is_token_text(*etag))
            return std::string(*etag);
        return std::nullopt;
    }
    const auto modified = single_header(headers, "Last-Modified");
    const auto date = single_header(headers, "Date");
    if (!modified || !date) return std::nullopt;
    const auto modified_at = parse_http_date(*modified);
    const auto dated_at = parse_http_date(*date);
    if (!modified_at || !dated_at || *dated_at - *modified_at < 1) return std::nullopt;
    return std::string(*modified);
}

}  // namespace korvale::core
