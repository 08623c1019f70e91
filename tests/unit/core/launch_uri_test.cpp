#include "core/launch_uri.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvale::core {

void PrintTo(const LaunchRequest& r, std::ostream* os) {
    const auto field = [&](const char* name, const std::optional<std::string>& v) {
        if (v) *os << " " << name << "=" << testing::PrintToString(*v);
    };
    *os << "{launch_mode=" << testing::PrintToString(r.launch_mode);
    field("game_info", r.game_info);
    field("place_launcher_url", r.place_launcher_url);
    field("launch_time", r.launch_time);
    field("client_version", r.client_version);
    field("client_year", r.client_year);
    field("launch_exp", r.launch_exp);
    field("browser_tracker_id", r.browser_tracker_id);
    field("voice_ticket", r.voice_ticket);
    field("rpc_token", r.rpc_token);
    field("task", r.task);
    field("place_id", r.place_id);
    field("universe_id", r.universe_id);
    field("user_id", r.user_id);
    *os << "}";
}

namespace {

struct Case {
    std::string text;
    LaunchRequest want;
};

void expect_parses(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size() > 200 ? c.text.substr(0, 200) + "..." : c.text);
        const auto got = parse_launch_uri(c.text, "localhost");
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(*got, c.want);
    }
}

const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

TEST(ParseLaunchUri, FailsOnlyWithoutASchemeSeparator) {
    for (const std::string text : {"korvale-player", "", "launchmode%3Aplay"}) {
        SCOPED_TRACE(text);
        const auto got = parse_launch_uri(text, "localhost");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), "missing scheme separator in URI");
    }
}

TEST(ParseLaunchUri, SplitsPiecesAndMatchesKeysExactly) {
    expect_parses({
        {"korvale-player:1+launchmode:play+gameinfo:abc", {.launch_mode = "play", .game_info = "abc"}},
        {"korvale-player:1:edit", {.launch_mode = "edit"}},
        {"korvale-player:", {}},
        {":launchmode:play", {.launch_mode = "play"}},
        {"x:+++launchmode:play++", {.launch_mode = "play"}},
        {"x:launchmode:play+launchmode:-bad", {.launch_mode = "play"}},
        {"x:launchmode:play+launchmode:edit", {.launch_mode = "edit"}},
        {"x:launchmode:play+1:edit", {.launch_mode = "edit"}},
        {"x:launchmode:", {}},
        {"x:launchMode:play+LAUNCHMODE:play+launch%6dode:play+unknown:1", {}},
        {"x:PlaceId:1+placeid:2", {.place_id = "2"}},
        {"x:placeId:3", {.place_id = "3"}},
        {"x:universeId:4+userid:5", {.universe_id = "4", .user_id = "5"}},
        {"x:universeid:6+userId:7", {.universe_id = "6", .user_id = "7"}},
        {"x:gameinfo:a:b", {.game_info = "a:b"}},
        // A later invalid value keeps the earlier valid one.
        {"x:userid:1+userid:x+userid:+userid", {.user_id = "1"}},
        {"x:clientyear:2020+clientyear:2031", {.client_year = "2020"}},
    });
}

TEST(ParseLaunchUri, DecodesPercentEscapesBeforeCheckingShapes) {
    expect_parses({
        {"x:gameinfo:ab%2Bcd", {.game_info = "ab+cd"}},
        {"x:gameinfo:ab%2bcd", {.game_info = "ab+cd"}},
        {"x:gameinfo:ab%2", {.game_info = "ab%2"}},
        {"x:gameinfo:%zz%", {.game_info = "%zz%"}},
        {"x:gameinfo:%252B", {.game_info = "%2B"}},
        {"x:gameinfo:a%20b", {}},
        {"x:gameinfo:%2Dabc", {}},
        {"x:gameinfo:caf%C3%A9", {}},
        {"x:gameinfo:a%FFb", {}},
        {"x:launchmode:%70lay", {.launch_mode = "play"}},
        {"x:task:Edit%50lace", {.task = "EditPlace"}},
    });
}

TEST(ParseLaunchUri, AcceptsOnlyValuesOfTheFieldsShape) {
    expect_parses({
        // Identifiers.
        {"x:launchmode:a_B.9-", {.launch_mode = "a_B.9-"}},
        {"x:launchmode:" + std::string(32, 'm'), {.launch_mode = std::string(32, 'm')}},
        {"x:launchmode:" + std::string(33, 'm'), {}},
        {"x:launchmode:a/b+launchmode:a~b", {}},
        {"x:clientversion:" + std::string(64, 'v'), {.client_version = std::string(64, 'v')}},
        {"x:clientversion:" + std::string(65, 'v') + "+launchexp:-x", {}},
        {"x:launchexp:" + std::string(64, 'e'), {.launch_exp = std::string(64, 'e')}},
        // Ticket text.
        {"x:gameinfo:Az09._~=/%2B-:%;,", {.game_info = "Az09._~=/+-:%;,"}},
        {"x:gameinfo:" + std::string(4096, 't'), {.game_info = std::string(4096, 't')}},
        {"x:gameinfo:" + std::string(4097, 't'), {}},
        {"x:gameinfo:-t+gameinfo:a!b+gameinfo:a*b", {}},
        // Digits.
        {"x:launchtime:00123", {.launch_time = "00123"}},
        {"x:browsertrackerid:" + std::string(20, '9'), {.browser_tracker_id = std::string(20, '9')}},
        {"x:browsertrackerid:" + std::string(21, '9') + "+launchtime:12a+launchtime:-1", {}},
        {"x:placeid:" + std::string(21, '1'), {}},
        // Year.
        {"x:clientyear:2008", {.client_year = "2008"}},
        {"x:clientyear:2030", {.client_year = "2030"}},
        {"x:clientyear:2007+clientyear:2031+clientyear:21+clientyear:02021+clientyear:20a1", {}},
        // Voice ticket: no rule on the first byte.
        {"x:voiceticket:-" + std::string(31, 'v'), {.voice_ticket = "-" + std::string(31, 'v')}},
        {"x:voiceticket:" + std::string(128, '_'), {.voice_ticket = std::string(128, '_')}},
        {"x:voiceticket:" + std::string(31, 'v'), {}},
        {"x:voiceticket:" + std::string(129, 'v'), {}},
        {"x:voiceticket:" + std::string(40, 'v') + ".", {}},
        // Rpc token.
        {"x:rpctoken:" + hex64, {.rpc_token = hex64}},
        {"x:rpctoken:" + hex64.substr(1), {}},
        {"x:rpctoken:" + hex64 + "a", {}},
        {"x:rpctoken:" + hex64.substr(1) + "g", {}},
        // Task.
        {"x:task:EditFile", {.task = "EditFile"}},
        {"x:task:EditPlace", {.task = "EditPlace"}},
        {"x:task:editplace+task:EditPlaceX+task:Edit", {}},
    });
}

TEST(ParseLaunchUri, AcceptsPlaceLauncherUrlsOnTheServiceDomainOnly) {
    const std::string join = "https://www.localhost/Game/PlaceLauncher.ashx";
    const std::string long_url = "https://localhost/" + std::string(2048 - 18, 'p');
    expect_parses({
        {"x:placelauncherurl:" + join, {.place_launcher_url = join}},
        {"x:placelauncherurl:https://localhost", {.place_launcher_url = "https://localhost"}},
        {"x:placelauncherurl:http://LocalHost/x", {.place_launcher_url = "http://LocalHost/x"}},
        {"x:placelauncherurl:https://www.localhost:18444/x",
         {.place_launcher_url = "https://www.localhost:18444/x"}},
        {"x:placelauncherurl:https://a.b.LOCALHOST:1", {.place_launcher_url = "https://a.b.LOCALHOST:1"}},
        {"x:placelauncherurl:https://localhost#@evil", {.place_launcher_url = "https://localhost#@evil"}},
        {"x:placelauncherurl:https%3A%2F%2Flocalhost%2Fj", {.place_launcher_url = "https://localhost/j"}},
        {"x:placelauncherurl:" + long_url, {.place_launcher_url = long_url}},
        {"x:placelauncherurl:" + long_url + "p", {}},
        {"x:placelauncherurl:https://localhost.evil/x", {}},
        {"x:placelauncherurl:https://evillocalhost/x", {}},
        {"x:placelauncherurl:https://evil/localhost", {}},
        {"x:placelauncherurl:https://evil?.localhost", {}},
        {"x:placelauncherurl:https://user@localhost/x", {}},
        {"x:placelauncherurl:https://localhost@evil/x", {}},
        {"x:placelauncherurl:https://localhost:1@evil/x", {}},
        {"x:placelauncherurl:ftp://localhost/x", {}},
        {"x:placelauncherurl:HTTPS://localhost/x", {}},
        {"x:placelauncherurl://localhost/x", {}},
        {"x:placelauncherurl:https:/localhost/x", {}},
        {"x:placelauncherurl:https:///x", {}},
        {"x:placelauncherurl:https://localhost/a b", {}},
        {"x:placelauncherurl:https://localhost/a%20b", {}},
        {"x:placelauncherurl:https://localhost/a%22b", {}},
        {"x:placelauncherurl:https://localhost/a%5Cb", {}},
        {"x:placelauncherurl:https://localhost/a%09b", {}},
        {"x:placelauncherurl:https://localhost/a%7Fb", {}},
        {"x:placelauncherurl:https://localhost/caf%C3%A9", {}},
        {"x:placelauncherurl:https://evil/?placeId=9", {}},
        {"x:placelauncherurl:", {}},
    });
}

TEST(ParseLaunchUri, TakesThePlaceIdFromTheLauncherUrlQuery) {
    const std::string base = "https://www.localhost/Game/PlaceLauncher.ashx";
    const auto url_case = [&](const std::string& query, std::optional<std::string> place_id) {
        return Case{"x:placelauncherurl:" + base + query,
                    {.place_launcher_url = base + query, .place_id = std::move(place_id)}};
    };
    expect_parses({
        url_case("?placeId=123&x=1", "123"),
        url_case("?request=Join&PLACEID=0042", "0042"),
        url_case("?placeId=12a", std::nullopt),
        url_case("?placeId=", std::nullopt),
        url_case("?placeId=12a&placeid=7", "7"),
        url_case("?placeId&x&placeId=5", "5"),
        url_case("?placeId=5&placeId=6", "5"),
        url_case("?placeIdx=5&xplaceId=6&place=7", std::nullopt),
        url_case("?placeId=5=6&placeId=7", "7"),
        url_case("?placeId=" + std::string(21, '1'), std::nullopt),
        url_case("?placeId=5#frag", "5"),
        url_case("?a=1#&placeId=5", std::nullopt),
        url_case("", std::nullopt),
        {"x:placelauncherurl:https://localhost?placeId=9",
         {.place_launcher_url = "https://localhost?placeId=9", .place_id = "9"}},
        // An explicit place id before the URL keeps the URL's away; one after it replaces it.
        {"x:placeid:5+placelauncherurl:" + base + "?placeId=9",
         {.place_launcher_url = base + "?placeId=9", .place_id = "5"}},
        {"x:placelauncherurl:" + base + "?placeId=9+placeid:5",
         {.place_launcher_url = base + "?placeId=9", .place_id = "5"}},
        {"x:placelauncherurl:" + base + "?placeId=9+placelauncherurl:" + base + "?placeId=8",
         {.place_launcher_url = base + "?placeId=8", .place_id = "9"}},
        {"x:placelauncherurl:" + base + "?x=1+placelauncherurl:" + base + "?placeId=8",
         {.place_launcher_url = base + "?placeId=8", .place_id = "8"}},
        {"x:placelauncherurl:" + base + "?placeId=5%2B6", {.place_launcher_url = base + "?placeId=5+6"}},
        {"x:placelauncherurl:" + base + "%3FplaceId%3D42",
         {.place_launcher_url = base + "?placeId=42", .place_id = "42"}},
        {"x:placeid:x+placelauncherurl:" + base + "?placeId=9",
         {.place_launcher_url = base + "?placeId=9", .place_id = "9"}},
    });
}

}  // namespace
}  // namespace korvale::core
