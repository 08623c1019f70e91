#include "core/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(Utf16ToUtf8, ConvertsEveryEncodedLengthAndReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string{0xD800}, "\xEF\xBF\xBD"},
        {std::u16string{0xDC00, u'z'}, "\xEF\xBF\xBDz"},
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {std::u16string{u'a', 0xDE00, 0xD83D}, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(utf16_to_utf8(c.in), c.out);
    }
}

TEST(Utf8ToUtf16, ConvertsValidTextAndReplacesInvalidBytes) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const std::vector<Case> cases = {
        {"", u""},
        {"a\xC3\xA9\xE2\x82\xAC", u"a\u00e9\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a\xFFz", u"a\uFFFDz"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_to_utf16(c.in), c.out);
    }
}

TEST(SanitizeUtf8, ReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {r, r},
        {"\x80", r},
        {"\xC0\xAF", r + r},  // overlong lead bytes are never valid
        {"\xC1\xBF", r + r},
        {"\xE0\x80\x80", r + r + r},  // overlong: E0 needs A0..BF next
        {"\xE0\xA0", r},              // truncated three-byte sequence is one subpart
        {"\xE2\x82z", r + "z"},
        {"\xED\xA0\x80", r + r + r},  // surrogate code point
        {"\xF0\x9F\x98", r},
        {"\xF0\x8F\xBF\xBF", r + r + r + r},  // overlong four-byte
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF5\x80", r + r},
        {"\xF0\x9F\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {"a\xFE\xFFz", "a" + r + r + "z"},
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(sanitize_utf8(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
        EXPECT_TRUE(is_valid_utf8(c.out));
    }
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("KoRvAlE-Player:@[`{ 09"), "korvale-player:@[`{ 09");
    EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89");
}

TEST(FirstCharacters, CutsOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        // Two-, three- and four-byte characters count once each.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 2, "\xC3\xA9\xE2\x82\xAC"},
        {"a\xEF\xBF\xBD"
         "b",
         2, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(first_characters(c.text, c.count), c.want);
    }
}

}  // namespace
}  // namespace korvale::core
