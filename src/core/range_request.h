#pragma once
// Continuing a download with a range request: which validator may guard it, and whether the answer's
// Content-Range continues the file where it stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/response_head.h"

namespace korvale::core {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;              // inclusive
    std::optional<std::uint64_t> total;  // nullopt for "*"
};

// The value of a header the response carries exactly once (names compared without regard to case); nullopt
// when it is missing or repeated, since then no single value can be trusted.
std::optional<std::string_view> single_header(const HeaderList& headers, std::string_view name);

// "bytes first-last/total" (or ".../*"); nullopt for anything else, or for last before first.
std::optional<ContentRange> parse_content_range(std::string_view value);

// True when the range is the rest of a body of `total` bytes from `offset` on.
bool continues_at(const ContentRange& range, std::uint64_t offset, std::uint64_t total);

// Seconds since 1970 of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt for other forms.
std::optional<std::int64_t> parse_http_date(std::string_view value);

// The value an If-Range header may carry for this response: its ETag when that is a strong one; without any
// ETag, its Last-Modified when that lies at least a second before its Date (a date any closer could hide a
// change within the same second). nullopt when neither qualifies: the download cannot be continued safely.
std::optional<std::string> range_validator(const HeaderList& headers);

}  // namespace korvale::core
