#include "core/range_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::core {
namespace {

TEST(RangeRequest, TrustsOnlyAHeaderGivenOnce) {
    const HeaderList headers = {{"content-range", "bytes 1-2/3"}, {"ETag", "\"a\""}, {"etag", "\"b\""}};
    EXPECT_EQ(single_header(headers, "Content-Range"), std::optional<std::string_view>("bytes 1-2/3"));
    EXPECT_EQ(single_header(headers, "ETag"), std::nullopt);
    EXPECT_EQ(single_header(headers, "Date"), std::nullopt);
}

TEST(RangeRequest, ReadsContentRange) {
    struct Case {
        const char* value;
        std::optional<ContentRange> range;
    };
    const Case cases[] = {
        {"bytes 400-999/1000", ContentRange{400, 999, 1000}},
        {"Bytes  0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes 9-5/10", std::nullopt},
        {"bytes 0-10/10", std::nullopt},
        {"bytes */1000", std::nullopt},
        {"bytes 1-2", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes -1-2/3", std::nullopt},
        {"bytes 1-2/3x", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = parse_content_range(c.value);
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.value;
        if (!range) continue;
        EXPECT_EQ(range->first, c.range->first) << c.value;
        EXPECT_EQ(range->last, c.range->last) << c.value;
        EXPECT_EQ(range->total, c.range->total) << c.value;
    }
}

TEST(RangeRequest, OnlyTheExactRestContinuesAFile) {
    EXPECT_TRUE(continues_at({400, 999, 1000}, 400, 1000));
    EXPECT_FALSE(continues_at({0, 999, 1000}, 400, 1000));    // the whole body again
    EXPECT_FALSE(continues_at({400, 899, 1000}, 400, 1000));  // not to the end
    EXPECT_FALSE(continues_at({400, 999, std::nullopt}, 400, 1000));
    EXPECT_FALSE(continues_at({400, 1099, 1100}, 400, 1000));  // another body's size
    EXPECT_FALSE(continues_at({0, 0, 1}, 0, 0));
}

TEST(RangeRequest, ReadsImfFixdates) {
    EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
    for (const char* other :
         {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
          "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT",
          "Sun, 6 Nov 1994 08:49:37 GMT", ""}) {
        EXPECT_EQ(parse_http_date(other), std::nullopt) << other;
    }
}

TEST(RangeRequest, OnlyStrongValidatorsGuardARange) {
    struct Case {
        HeaderList headers;
        std::optional<std::string> validator;
    };
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string second_before = "Sun, 06 Nov 1994 08:49:36 GMT";
    const Case cases[] = {
        {{{"ETag", "\"abc\""}}, "\"abc\""},
        {{{"etag", "\"abc\""}, {"Last-Modified", second_before}, {"Date", date}}, "\"abc\""},
        {{{"ETag", "W/\"abc\""}, {"Last-Modified", second_before}, {"Date", date}}, std::nullopt},
        {{{"ETag", "abc"}}, std::nullopt},
        {{{"ETag", "\"a\""}, {"ETag", "\"b\""}}, std::nullopt},
        {{{"Last-Modified", second_before}, {"Date", date}}, second_before},
        {{{"Last-Modified", date}, {"Date", date}}, std::nullopt},  // changed within the same second, maybe
        {{{"Last-Modified", second_before}}, std::nullopt},
        {{{"Last-Modified", "yesterday"}, {"Date", date}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(range_validator(c.headers), c.validator);
}

}  // namespace
}  // namespace korvale::core
