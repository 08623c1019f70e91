#include "core/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

using namespace std::string_literals;

TEST(LogText, EscapesEveryControlCharacterAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain C:\\dir\\file.txt", "plain C:\\dir\\file.txt"},
        {"a\r\n[2026-12-19T00:00:00Z error x] forged", "a\\r\\n[2026-12-19T00:00:00Z error x] forged"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"nul\0end"s, "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m and \xc2\x85", "c1 \\u009b31m and \\u0085"},
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa8"},
        {"broken \xc2", "broken \xc2"},
        {"\xff\xfe", "\xff\xfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escape_control_characters(c.in), c.out);
        EXPECT_EQ(has_control_characters(c.in), c.in != c.out);
    }
}

}  // namespace
}  // namespace korvale::core
