#include "core/json_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(ExtractJsonString, ReadsTheFirstMatchWithItsEscapes) {
    struct Case {
        std::string body;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"({"name":"Obby"})", "Obby"},
        {R"({"name":""})", ""},
        {R"({"a":1,"name":"first","name":"second"})", "first"},
        // The pattern allows no white space around the colon.
        {R"({"name" : "Obby"})", std::nullopt},
        {R"({"name": "Obby"})", std::nullopt},
        {R"({"name":42})", std::nullopt},
        {R"({"displayname":"x"})", std::nullopt},
        {R"({"other":"v"})", std::nullopt},
        // n, r and t read as one space each, b and f as their control characters; other escapes stand for
        // the character itself.
        {R"({"name":"a\nb\rc\td"})", "a b c d"},
        {R"({"name":"q\"uote\\slash\/x\b"})", "q\"uote\\slash/x\b"},
        {R"({"name":"a\fb\bc"})", "a\fb\bc"},
        {R"({"name":"caf\u00e9"})", "caf\xC3\xA9"},
        {R"({"name":"\u20AC\u0041"})",
         "\xE2\x82\xAC"
         "A"},
        // An escaped surrogate pair is the one character it encodes; a lone half is no character: dropped,
        // and its digits consumed.
        {R"({"name":"a\ud83d\ude00b"})", "a\xF0\x9F\x98\x80" "b"},
        {R"({"name":"\uD83D\uDE00\ud83d\ude01"})", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
        {R"({"name":"\udbff\udfff"})", "\xF4\x8F\xBF\xBF"},
        {R"({"name":"a\ud83db"})", "ab"},
        {R"({"name":"a\ude00\ud83db"})", "ab"},
        // A high half followed by another high half or a plain character: both halves dropped alone.
        {R"({"name":"a\ud83d\ud83d\ude00b"})", "a\xF0\x9F\x98\x80" "b"},
        {R"({"name":"a\ud83d\u0041b"})", "aAb"},
        {R"({"name":"a\ud83d\n"})", "a "},
        {R"({"name":"a\ud83d\u00"})", std::nullopt},
        {R"({"name":"a\uZZZZb"})", "ab"},
        // Fewer than four hexadecimal digits: the characters after them are consumed too.
        {R"({"name":"a\u41"x"})", "a"},
        {R"({"name":"a\u41")", std::nullopt},
        // No closing quote: absent.
        {R"({"name":"unterminated)", std::nullopt},
        {R"({"name":"ends in backslash\)", std::nullopt},
        {"{\"name\":\"caf\xC3\xA9 \xE2\x82\xAC\"}", "caf\xC3\xA9 \xE2\x82\xAC"},
        {std::string("{\"name\":\"a\0b\"}", 14), std::string("a\0b", 3)},
        {"{\"name\":\"\\\xC3\xA9\"}", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(extract_json_string(c.body, "name"), c.want);
    }
}

TEST(ExtractJsonInt, ReadsTheLongestDigitRunWithinRange) {
    struct Case {
        std::string body;
        std::optional<std::int32_t> want;
    };
    const std::vector<Case> cases = {
        {R"({"playing":12})", 12},
        {R"({"playing":0})", 0},
        {R"({"playing":   7,"x":1})", 7},
        {"{\"playing\":\n\t 8}", 8},
        {R"({"playing":2147483647})", 2147483647},
        {R"({"playing":2147483648})", std::nullopt},
        {R"({"playing":99999999999})", std::nullopt},
        {R"({"playing":0000000000005})", 5},
        {R"({"playing":-3})", std::nullopt},
        {R"({"playing":"5"})", std::nullopt},
        {R"({"playing":5.9})", 5},
        {R"({"playing" :5})", std::nullopt},
        {R"({"playing":})", std::nullopt},
        {R"({"playing":)", std::nullopt},
        {R"({"playing":x,"playing":3})", std::nullopt},
        {R"({"maxPlayers":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(extract_json_int(c.body, "playing"), c.want);
    }
}

}  // namespace
}  // namespace korvale::core
