#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/utf.h"

namespace korvale::core {
namespace {

using Args = std::vector<std::u16string>;

std::string show(std::u16string_view text) {
    return utf16_to_utf8(text);
}

TEST(SplitCommandLine, FollowsTheRuntimeSplittingRules) {
    struct Case {
        std::u16string line;
        Args args;
    };
    const std::vector<Case> cases = {
        {u"", {}},
        {u"prog.exe", {u"prog.exe"}},
        {u"prog.exe   ", {u"prog.exe"}},
        {u"   x", {u"", u"x"}},
        {uR"("C:\Program Files\k.exe" --open "C:\My Places\a.korvalevtm")",
         {uR"(C:\Program Files\k.exe)", u"--open", uR"(C:\My Places\a.korvalevtm)"}},
        // The program name knows no escapes: backslashes stay and every quote toggles.
        {uR"("C:\dir\" next)", {uR"(C:\dir\)", u"next"}},
        {uR"(C:\"Program Files"\k.exe x)", {uR"(C:\Program Files\k.exe)", u"x"}},
        {uR"(a"b""c d" e)", {u"abc d", u"e"}},
        {u"p \t a\t\tb  ", {u"p", u"a", u"b"}},
        {uR"(p a\\\"b)", {u"p", uR"(a\"b)"}},
        {uR"(p a\\"b c)", {u"p", uR"(a\b c)"}},
        {uR"(p \\\\"a b")", {u"p", uR"(\\a b)"}},
        {uR"(p a\\b c\)", {u"p", uR"(a\\b)", uR"(c\)"}},
        {uR"(p "a""b")", {u"p", uR"(a"b)"}},
        {uR"(p a"b"" c")", {u"p", uR"(ab" c)"}},
        {uR"(p """)", {u"p", u"\""}},
        {uR"(p "")", {u"p", u""}},
        {uR"(p "" "" x)", {u"p", u"", u"", u"x"}},
        {uR"(p x "unterminated  )", {u"p", u"x", u"unterminated  "}},
        {uR"(p "a b"c)", {u"p", u"a bc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.line));
        EXPECT_EQ(split_command_line(c.line), c.args);
    }
}

TEST(ProgramArguments, DropsTheProgramNameAndConvertsToUtf8) {
    EXPECT_TRUE(program_arguments(u"\"C:\\k.exe\"").empty());
    EXPECT_TRUE(program_arguments(u"").empty());
    const std::u16string line = u"k.exe --rpc-play \"caf\u00e9 x\" " + std::u16string{u'a', 0xD800};
    EXPECT_EQ(program_arguments(line),
              (std::vector<std::string>{"--rpc-play", "caf\xC3\xA9 x", "a\xEF\xBF\xBD"}));
}

void expect_round_trip(const Args& args) {
    SCOPED_TRACE(testing::PrintToString([&] {
        std::vector<std::string> shown;
        for (const auto& a : args) shown.push_back(show(a));
        return shown;
    }()));
    const auto line = build_command_line(args);
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(split_command_line(*line), args) << show(*line);
}

TEST(BuildCommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<Args> lists = {
        {},
        {u""},
        {uR"(C:\Program Files\k.exe)"},
        {uR"(C:\dir\)", u""},
        {u"k.exe", u"", u"", u""},
        {u"k.exe", u"plain", u"two words", u"tab\there", u" lead", u"trail "},
        {u"k.exe", u"\"", u"\"\"", u"a\"b", u"\"quoted\""},
        {u"k.exe", u"\\", u"\\\\", u"a\\", u"a\\\\", u"a b\\", u"a b\\\\"},
        {u"k.exe", u"\\\"", u"a\\\"b", u"a\\\\\"b", u"\\\\\\\"\\"},
        {u"k.exe", u"C:\\Some Dir\\", u"--open", u"x y\\\"z\\"},
        {u"k.exe", u"caf\u00e9", u"\U0001F600 \U0001F600"},
    };
    for (const auto& args : lists) expect_round_trip(args);
}

TEST(BuildCommandLine, SplitsBackRandomArguments) {
    const std::u16string alphabet = u"ab \t\"\\\u00e9";
    std::mt19937 rng(20240611);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int round = 0; round < 2000; ++round) {
        Args args;
        std::u16string program;
        for (std::uint32_t i = pick(6); i > 0; --i) {
            const char16_t c = alphabet[pick(alphabet.size())];
            if (c != u'"') program += c;
        }
        args.push_back(program);
        for (std::uint32_t n = pick(5); n > 0; --n) {
            std::u16string arg;
            for (std::uint32_t i = pick(8); i > 0; --i) arg += alphabet[pick(alphabet.size())];
            args.push_back(arg);
        }
        expect_round_trip(args);
        if (HasFailure()) return;
    }
}

TEST(BuildCommandLine, RefusesAProgramNameWithADoubleQuote) {
    const Args args = {u"C:\\odd\"name.exe", u"x"};
    EXPECT_FALSE(build_command_line(args).has_value());
}

TEST(QuoteCommandLineArgument, LeavesSimpleArgumentsAlone) {
    EXPECT_EQ(quote_command_line_argument(u"C:\\dir\\file.txt"), u"C:\\dir\\file.txt");
    EXPECT_EQ(quote_command_line_argument(u""), u"\"\"");
}

}  // namespace
}  // namespace korvale::core
