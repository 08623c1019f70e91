#include "core/presence_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace korvale::core {
namespace {

const std::string website = "https://" + std::string(settings::website_host);
const std::string domain = "https://" + std::string(settings::service_domain);

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string body_with(const std::string& fields) {
    return "{\"name\":\"Obby\"" + fields + "}";
}

TEST(PresenceAnswer, NameRulesDecideWhetherThereIsAnAnswer) {
    struct Case {
        std::string body;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {R"({"name":"Obby"})", "Obby"},
        {R"({"name":"A"})", std::nullopt},
        {R"({"name":"  Ab  "})", "Ab"},
        {R"({"name":"   "})", std::nullopt},
        // One character of two bytes is long enough.
        {"{\"name\":\"\xC3\xA9\"}", "\xC3\xA9"},
        {R"({"name" : "Obby"})", std::nullopt},
        {R"({"creator":"x"})", std::nullopt},
        {std::string(R"({"name":")") + std::string(150, 'n') + "\"}", std::string(100, 'n')},
        // The cut counts characters, not bytes, and never splits one.
        {R"({"name":")" + repeat("\xC3\xA9", 101) + "\"}", repeat("\xC3\xA9", 100)},
        {R"({"name":"caf\u00e9\nbar"})", "caf\xC3\xA9 bar"},
        {R"({"name":"\ud800ok"})", "ok"},
        // Controls, zero-width and bidirectional formatting characters go before the length rules.
        {R"({"name":"\u0000\u0000"})", std::nullopt},
        {std::string("{\"name\":\"Nul\x00here\x7f\xc2\x9b\"}", 22), "Nulhere"},
        {R"({"name":"\u0000  Ab\u0007"})", "Ab"},
        {"{\"name\":\"A\tb\"}", "A b"},
        {R"({"name":"\u202eevil\u202c \u2066x\u2069"})", "evil x"},
        {R"({"name":"\u200b\u200bA\ufeff\u2060"})", std::nullopt},
        {R"({"name":"\u200e\u200fOk\u061c"})", "Ok"},
        // A joiner stays inside an emoji sequence, not at its ends.
        {"{\"name\":\"\xE2\x80\x8D\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\"}",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
        {"{\"name\":\"" + repeat("\xF0\x9F\x98\x80", 150) + "\"}", repeat("\xF0\x9F\x98\x80", 100)},
        // Cut first, then cleaned: the cut leaves no joiner or blank at the end.
        {"{\"name\":\"" + std::string(99, 'n') + "\xE2\x80\x8D" + "n\"}", std::string(99, 'n')},
        {"{\"name\":\"" + std::string(99, 'n') + " x\"}", std::string(99, 'n')},
        {"{\"name\":\"" + std::string(99, 'n') + "\\u200dn\"}", std::string(99, 'n')},
        // Escaped emoji (a serializer that escapes everything outside ASCII) arrive whole.
        {R"({"name":"\ud83d\ude00 Obby \ud83c\udf89"})", "\xF0\x9F\x98\x80 Obby \xF0\x9F\x8E\x89"},
        {R"({"name":"Ob\bby\f"})", "Obby"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = parse_presence_answer(c.body);
        ASSERT_EQ(answer.has_value(), c.name.has_value());
        if (answer) {
            EXPECT_EQ(answer->name, c.name);
        }
    }
}

TEST(PresenceAnswer, KeepsEachFieldOnlyInItsShape) {
    const std::string long_https =
        "https://" + std::string(settings::website_host) + "/" + std::string(300, 'p');
    struct Case {
        std::string fields;
        PresenceInfo want;
    };
    const std::vector<Case> cases = {
        {"", {.name = "Obby"}},
        {R"(,"creator":"")", {.name = "Obby", .creator = ""}},
        {R"(,"creator":"  Builder  ")", {.name = "Obby", .creator = "  Builder  "}},
        {",\"creator\":\"" + std::string(80, 'c') + "\"", {.name = "Obby", .creator = std::string(64, 'c')}},
        {R"(,"iconUrl":"https://img.example/i.png")",
         {.name = "Obby", .icon_url = "https://img.example/i.png"}},
        {R"(,"iconUrl":"http://img.example/i.png")", {.name = "Obby"}},
        {",\"iconUrl\":\"https://x/" + std::string(246, 'i') + "\"",
         {.name = "Obby", .icon_url = "https://x/" + std::string(246, 'i')}},
        {",\"iconUrl\":\"https://x/" + std::string(247, 'i') + "\"", {.name = "Obby"}},
        // A URL needs a host and takes no blank, control or hidden character.
        {R"(,"iconUrl":"https://")", {.name = "Obby"}},
        {R"(,"iconUrl":"https:///i.png")", {.name = "Obby"}},
        {R"(,"iconUrl":"https://img.example/a b.png")", {.name = "Obby"}},
        {R"(,"iconUrl":"https://img.example/a\u0000.png")", {.name = "Obby"}},
        {R"(,"iconUrl":"https://img.example/a\u00a0.png")", {.name = "Obby"}},
        {R"(,"iconUrl":"https://img.example/\u202egnp.png")", {.name = "Obby"}},
        {R"(,"iconUrl":"https://img.example:99999/i.png")", {.name = "Obby"}},
        {",\"joinUrl\":\"" + website + "/games/18\\u000018\"", {.name = "Obby"}},
        {R"(,"creator":"\u202eBuil\u0000der\u200b")", {.name = "Obby", .creator = "Builder"}},
        {",\"creator\":\"" + std::string(63, 'c') + "\xE2\x80\x8D" + "c\"",
         {.name = "Obby", .creator = std::string(63, 'c')}},
        {R"(,"jobId":"\u0000\u200b")", {.name = "Obby", .job_id = ""}},
        {R"(,"playing":0,"maxPlayers":-1)", {.name = "Obby", .playing = 0}},
        {R"(,"playing":-3,"maxPlayers":99999999999)", {.name = "Obby"}},
        {R"(,"playing":5,"maxPlayers":10,"jobId":"job-1")",
         {.name = "Obby", .playing = 5, .max_players = 10, .job_id = "job-1"}},
        {",\"jobId\":\"" + std::string(64, 'j') + "\"", {.name = "Obby", .job_id = std::string(64, 'j')}},
        {",\"jobId\":\"" + std::string(65, 'j') + "\"", {.name = "Obby"}},
        {",\"joinUrl\":\"" + website + "/games/1818\"",
         {.name = "Obby", .join_url = website + "/games/1818"}},
        {",\"joinUrl\":\"" + domain + "/games/1818\"", {.name = "Obby", .join_url = domain + "/games/1818"}},
        // Another host, a host that only begins like the website's, no path, plain http, too long.
        {R"(,"joinUrl":"https://elsewhere.example/games/1")", {.name = "Obby"}},
        {",\"joinUrl\":\"" + website + "0/x\"", {.name = "Obby"}},
        {",\"joinUrl\":\"" + website + "\"", {.name = "Obby"}},
        {",\"joinUrl\":\"http://" + std::string(settings::website_host) + "/x\"", {.name = "Obby"}},
        {",\"joinUrl\":\"" + long_https + "\"", {.name = "Obby"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(parse_presence_answer(body_with(c.fields)), c.want);
    }
}

TEST(PresenceAnswer, EqualityComparesEveryField) {
    const PresenceInfo a{.name = "Obby", .playing = 1};
    PresenceInfo b = a;
    EXPECT_EQ(a, b);
    b.playing = 2;
    EXPECT_NE(a, b);
    b = a;
    b.creator = "";
    EXPECT_NE(a, b);
}

TEST(PlaceNameAnswer, TrimsThenKeepsTwoBytesAndCutsToHundredCharacters) {
    struct Case {
        std::string body;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"({"name":"My Place"})", "My Place"},
        {R"({"name":"  My Place \n"})", "My Place"},
        {R"({"name":" A "})", std::nullopt},
        {R"({"title":"My Place"})", std::nullopt},
        {std::string(R"({"name":")") + std::string(120, 'p') + "\"}", std::string(100, 'p')},
        {R"({"name":"\u0000\u0000"})", std::nullopt},
        {R"({"name":" \u2067My\u0085Place\u2069 "})", "My Place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parse_place_name_answer(c.body), c.want);
    }
}

}  // namespace
}  // namespace korvale::core
