#include "core/cookie_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::core {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string value32(32, 'v');
const std::string good = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF!#$%&'()*+-./:<=>?@[]^_`{|}~\"\\";

std::pair<std::string, std::string> set_cookie(std::string value) {
    return {"Set-Cookie", std::move(value)};
}

TEST(FindSessionCookie, TakesTheFirstAcceptableSetCookieInOrder) {
    struct Case {
        const char* why;
        Headers headers;
        std::optional<std::string> cookie;
    };
    const std::vector<Case> cases = {
        {"none at all", {}, std::nullopt},
        {"plain", {set_cookie(".VANTORSECURITY=" + value32)}, value32},
        {"attributes ignored",
         {set_cookie(".VANTORSECURITY=" + good + "; domain=x; path=/; secure; HttpOnly")},
         good},
        {"header name in any case",
         {{"set-cookie", ".VANTORSECURITY=" + value32 + "a"}, {"SET-COOKIE", ".VANTORSECURITY=" + value32}},
         value32 + "a"},
        {"other headers ignored",
         {{"Cookie", ".VANTORSECURITY=" + value32}, {"X-Set-Cookie", ".VANTORSECURITY=" + value32}},
         std::nullopt},
        {"31 bytes, then a valid one",
         {set_cookie(".VANTORSECURITY=" + std::string(31, 'a')), set_cookie(".VANTORSECURITY=" + value32)},
         value32},
        {"the first valid one wins",
         {set_cookie(".VANTORSECURITY=" + value32 + "1"), set_cookie(".VANTORSECURITY=" + value32 + "2")},
         value32 + "1"},
        {"4096 bytes", {set_cookie(".VANTORSECURITY=" + std::string(4096, 'x'))}, std::string(4096, 'x')},
        {"4097 bytes", {set_cookie(".VANTORSECURITY=" + std::string(4097, 'x'))}, std::nullopt},
        {"no dot", {set_cookie("VANTORSECURITY=" + value32)}, std::nullopt},
        {"lower case", {set_cookie(".vantorsecurity=" + value32)}, std::nullopt},
        {"a longer name", {set_cookie(".VANTORSECURITY2=" + value32)}, std::nullopt},
        {"space before the equals sign", {set_cookie(".VANTORSECURITY =" + value32)}, std::nullopt},
        {"outer white space trimmed", {set_cookie(" \t.VANTORSECURITY=" + value32 + " \t; path=/")}, value32},
        {"space inside the value", {set_cookie(".VANTORSECURITY=" + value32 + " x")}, std::nullopt},
        {"comma inside the value", {set_cookie(".VANTORSECURITY=" + value32 + ",x")}, std::nullopt},
        {"equals signs after the first belong to the value",
         {set_cookie(".VANTORSECURITY=" + value32 + "==")},
         value32 + "=="},
        {"no equals sign, then a valid one",
         {set_cookie(".VANTORSECURITY"), set_cookie(".VANTORSECURITY=" + value32)},
         value32},
        {"non-ASCII byte skips the header, even in an attribute",
         {set_cookie(".VANTORSECURITY=" + value32 + "; path=/caf\xC3\xA9"),
          set_cookie(".VANTORSECURITY=" + good)},
         good},
        {"non-ASCII byte alone", {set_cookie(".VANTORSECURITY=" + value32 + "\x80")}, std::nullopt},
        {"DEL skips the header", {set_cookie(".VANTORSECURITY=" + value32 + "\x7F")}, std::nullopt},
        {"control byte skips the header",
         {set_cookie(".VANTORSECURITY=" + value32 + "; \x01")},
         std::nullopt},
        {"other cookies before",
         {set_cookie("a=b"), set_cookie("=" + value32), set_cookie(".VANTORSECURITY=" + value32)},
         value32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(find_session_cookie(c.headers), c.cookie);
    }
}

TEST(SessionCookieEntry, IsOneNetscapeLineForTheDomainAndItsSubdomains) {
    EXPECT_EQ(session_cookie_entry("example.test", value32),
              "#HttpOnly_.example.test\tTRUE\t/\tTRUE\t2000000000\t.VANTORSECURITY\t" + value32);
}

TEST(SplitCookieEntries, SplitsAtEverySemicolonAndSpace) {
    struct Case {
        std::string text;
        std::vector<std::string_view> entries;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"A", {"A"}},
        {"A; B", {"A", "B"}},
        {"A;B", {"A;B"}},
        {"A; ; B; ", {"A", "", "B", ""}},
        {"A;  B", {"A", " B"}},
        {"; ", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_cookie_entries(c.text), c.entries);
    }
}

TEST(CookieTextWithSession, KeepsOtherEntriesAndPutsTheSessionLast) {
    const std::string entry = session_cookie_entry("example.test", value32);
    struct Case {
        const char* why;
        std::string existing;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no store", "", entry},
        {"an older session in the middle", "A; #HttpOnly_x\tTRUE\t/\tTRUE\t1\t.VANTORSECURITY\told; B",
         "A; B; " + entry},
        {"any entry naming the session goes", "VANTORSECURITY; xVANTORSECURITYx; C", "C; " + entry},
        {"the match is case-sensitive", "vantorsecurity=1; .VantorSecurity=2",
         "vantorsecurity=1; .VantorSecurity=2; " + entry},
        {"blank entries go, others stay untrimmed", " ; \t;  A ; \xC2\xA0; B\t", " A ; B\t; " + entry},
        {"order is kept", "3; 1; 2", "3; 1; 2; " + entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cookie_text_with_session(split_cookie_entries(c.existing), entry), c.text);
    }
}

TEST(CookieStoreFile, HoldsThePayloadInFixedJson) {
    EXPECT_EQ(cookie_store_file_text("QUJD+/=="), R"({"CookiesVersion":"1","CookiesData":"QUJD+/=="})");
    EXPECT_EQ(cookie_store_payload(cookie_store_file_text("QUJD+/==")), "QUJD+/==");
}

TEST(CookieStorePayload, ReadsTheFirstCookiesDataMember) {
    struct Case {
        std::string file;
        std::optional<std::string_view> payload;
    };
    const std::vector<Case> cases = {
        {R"({"CookiesData":"abc"})", "abc"},
        {"{\"CookiesData\" \t\r\n: \n \"abc\" }", "abc"},
        {"\"CookiesData\"\xC2\xA0:\xE3\x80\x80\"abc\"", "abc"},
        {R"({"CookiesData":""})", ""},
        {R"({"CookiesData":"abc)", "abc"},
        {R"({"CookiesData":"ab c  )", "ab c  "},
        {R"({"CookiesData":"one","CookiesData":"two"})", "one"},
        {R"({"X":"\"CookiesData\":\"inner\"","CookiesData":"outer"})", "outer"},
        {R"({"name":"CookiesData","CookiesData":"second"})", std::nullopt},
        {R"({"CookiesData":1})", std::nullopt},
        {R"({"CookiesData" "abc"})", std::nullopt},
        {R"({"CookiesData":)", std::nullopt},
        {R"({"cookiesData":"abc"})", std::nullopt},
        {R"({CookiesData:"abc"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(cookie_store_payload(c.file), c.payload);
    }
}

}  // namespace
}  // namespace korvale::core
