#include "core/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

ResponseHead head_of(const std::vector<std::string>& lines) {
    ResponseHead head;
    for (const auto& line : lines) EXPECT_TRUE(head.add_line(line).has_value()) << line;
    return head;
}

TEST(ResponseHead, KeepsWellFormedHeadersAndIgnoresTheRest) {
    const ResponseHead head = head_of({"HTTP/1.1 200 OK\r\n",
                                       "Set-Cookie:  a=1; path=/ \t\r\n",
                                       "X-Note: one\r\n",
                                       " \t\r\n",        // a continuation of blanks only adds nothing
                                       "\t two  \r\n",   // a real continuation joins with one blank
                                       "no colon here\r\n",
                                       ": no name\r\n",
                                       "Bad Name: x\r\n",
                                       "Empty:\r\n",
                                       "\r\n"});
    EXPECT_TRUE(head.complete());
    EXPECT_EQ(head.status(), 200);
    const HeaderList want = {{"Set-Cookie", "a=1; path=/"}, {"X-Note", "one two"}, {"Empty", ""}};
    EXPECT_EQ(head.headers(), want);
}

TEST(ResponseHead, EachStatusLineStartsAFreshResponse) {
    ResponseHead head = head_of({"HTTP/1.1 100 Continue\r\n", "\r\n"});
    EXPECT_TRUE(head.complete());
    EXPECT_EQ(head.status(), 100);
    for (const char* line : {" \t\r\n", "HTTP/1.1 302 Found\r\n", "Location: /x\r\n"}) {
        ASSERT_TRUE(head.add_line(line).has_value());
    }
    EXPECT_FALSE(head.complete());
    EXPECT_EQ(head.status(), 302);
    EXPECT_EQ(head.headers(), (HeaderList{{"Location", "/x"}}));
    // A continuation before any header of its response, and an unreadable status, are harmless.
    EXPECT_EQ(head_of({"HTTP/2 2x\r\n", "  folded\r\n", "\r\n"}).status(), 0);
    EXPECT_EQ(head_of({"HTTP/1.1 -12 Odd\r\n", "\r\n"}).status(), 0);
}

TEST(ResponseHead, RefusesOverlongLinesAndHeads) {
    ResponseHead line_cap;
    const std::string long_line = "X: " + std::string(ResponseHead::max_line_bytes, 'a') + "\r\n";
    EXPECT_EQ(line_cap.add_line(long_line).error().text(), "response header line longer than 16384 bytes");

    ResponseHead head_cap;
    ASSERT_TRUE(head_cap.add_line("HTTP/1.1 200 OK\r\n").has_value());
    const std::string line = "X: " + std::string(8000, 'b') + "\r\n";
    Result<void> added;
    int lines = 0;
    while (added && lines < 100) {
        added = head_cap.add_line(line);
        ++lines;
    }
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().text(), "response head larger than 65536 bytes");
    EXPECT_EQ(lines, 9);
}

}  // namespace
}  // namespace korvale::core
