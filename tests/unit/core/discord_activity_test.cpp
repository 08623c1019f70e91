#include "core/discord_activity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/discord_frame.h"
#include "core/utf.h"
#include "core/uuid.h"
#include "settings.h"

namespace korvale::core {
namespace {

const std::string icon = "https://" + std::string(settings::api_host) + "/setup/rpc/icon.png";
const std::string site = "https://" + std::string(settings::service_domain);
const std::string website = "https://" + std::string(settings::website_host);

std::string play(const PresenceInfo& info) {
    return compact_json(play_activity(info, 1700000000));
}

TEST(PlayActivity, WritesEveryFieldInKeyOrderAndLeavesAbsentOnesOut) {
    struct Case {
        const char* what;
        PresenceInfo info;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"nothing known",
         {},
         R"({"assets":{"large_image":")" + icon +
             R"(","large_text":"Playing Korvale"},"buttons":[{"label":"Join Game","url":")" + site +
             R"("}],"details":"Playing Korvale","state":"Playing on Korvale","timestamps":{"start":1700000000}})"},
        {"name and creator, no icon",
         {.name = "Obby", .creator = "Builder"},
         R"({"assets":{"large_image":")" + icon +
             R"(","large_text":"Obby"},"buttons":[{"label":"Join Game","url":")" + site +
             R"("}],"details":"Obby","state":"by Builder","timestamps":{"start":1700000000}})"},
        {"an empty creator still gives by, without the blank after it",
         {.name = "Obby", .creator = ""},
         R"({"assets":{"large_image":")" + icon +
             R"(","large_text":"Obby"},"buttons":[{"label":"Join Game","url":")" + site +
             R"("}],"details":"Obby","state":"by","timestamps":{"start":1700000000}})"},
        {"own icon, the service icon small, a party, a join link",
         {.name = "Obby",
          .icon_url = "https://img.example/o.png",
          .playing = 4,
          .max_players = 4,
          .job_id = "job-1",
          .join_url = website + "/games/1818"},
         R"({"assets":{"large_image":"https://img.example/o.png","large_text":"Obby","small_image":")" +
             icon + R"(","small_text":"Korvale"},"buttons":[{"label":"Join Game","url":")" + website +
             R"(/games/1818"}],"details":"Obby","party":{"id":"job-1","size":[4,4]},"state":"Playing on Korvale","timestamps":{"start":1700000000}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(play(c.info), c.want);
    }
}

TEST(PlayActivity, PartyOnlyWithJobIdAndSensibleCounts) {
    struct Case {
        PresenceInfo info;
        bool party;
    };
    const std::vector<Case> cases = {
        {{.name = "Obby", .playing = 4, .max_players = 4, .job_id = "j"}, true},
        {{.name = "Obby", .playing = 1, .max_players = 50, .job_id = "j"}, true},
        {{.name = "Obby", .playing = 0, .max_players = 4, .job_id = "j"}, false},
        {{.name = "Obby", .playing = 5, .max_players = 4, .job_id = "j"}, false},
        {{.name = "Obby", .playing = 2, .max_players = 4}, false},
        {{.name = "Obby", .playing = 2, .job_id = "j"}, false},
        {{.name = "Obby", .max_players = 2, .job_id = "j"}, false},
        // Discord refuses a party without an id, and the activity with it.
        {{.name = "Obby", .playing = 2, .max_players = 4, .job_id = ""}, false},
    };
    for (const auto& c : cases) {
        const auto activity = play_activity(c.info, 1);
        EXPECT_EQ(activity.contains("party"), c.party) << compact_json(activity);
    }
}

TEST(PlayActivity, EscapesTextAndKeepsUtf8Plain) {
    // A control character never reaches a text: the builder cleans what it cuts.
    const std::string got = play({.name = "Say \"hi\" \\ caf\xC3\xA9\x01", .creator = "\xE2\x82\xAC"});
    EXPECT_NE(got.find(R"("details":"Say \"hi\" \\ caf)"
                       "\xC3\xA9"
                       R"(")"),
              std::string::npos)
        << got;
    EXPECT_EQ(compact_json(nlohmann::json{{"t", "a\x01"}}), R"({"t":"a\u0001"})");
    EXPECT_NE(got.find("\"state\":\"by \xE2\x82\xAC\""), std::string::npos) << got;
    // Bytes that are not UTF-8 never reach Discord as they are.
    const std::string broken = play({.name = "ab\xFF"});
    EXPECT_NE(broken.find("\"details\":\"ab\xEF\xBF\xBD\""), std::string::npos) << broken;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::size_t units(const nlohmann::json& text) {
    return utf8_to_utf16(text.get<std::string>()).size();
}

TEST(DiscordLimits, EveryTextTakesTwoToHundredTwentyEightUtf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two units
    const std::string accent = "e\xCC\x81";        // e and a combining acute accent, two units
    struct Case {
        const char* what;
        PresenceInfo info;
        std::string details;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"100 emoji are 200 units: 64 of them fit",
         {.name = repeat(emoji, 100)},
         repeat(emoji, 64),
         "Playing on Korvale"},
        {"an odd start puts a surrogate pair at the cut",
         {.name = "x" + repeat(emoji, 99)},
         "x" + repeat(emoji, 63),
         "Playing on Korvale"},
        {"a combining mark stays with its letter",
         {.name = "x" + repeat(accent, 99)},
         "x" + repeat(accent, 63),
         "Playing on Korvale"},
        {"a cut between two letters keeps all 128 units",
         {.name = "xy" + repeat(accent, 99)},
         "xy" + repeat(accent, 63),
         "Playing on Korvale"},
        {"128 plain characters fit whole",
         {.name = std::string(128, 'n')},
         std::string(128, 'n'),
         "Playing on Korvale"},
        {"the prefix counts: by and 64 emoji",
         {.name = "Obby", .creator = repeat(emoji, 64)},
         "Obby",
         "by " + repeat(emoji, 62)},
        {"by and 125 characters fit whole",
         {.name = "Obby", .creator = std::string(125, 'c')},
         "Obby",
         "by " + std::string(125, 'c')},
        {"a name of one unit falls back to the generic text",
         {.name = "\xC3\xA9"},
         "Playing Korvale",
         "Playing on Korvale"},
        {"one emoji is two units", {.name = emoji}, emoji, "Playing on Korvale"},
        {"a blank at the cut is not kept",
         {.name = std::string(127, 'n') + " x", .creator = std::string(124, 'c') + " c"},
         std::string(127, 'n'),
         "by " + std::string(124, 'c')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto activity = play_activity(c.info, 1);
        EXPECT_EQ(activity["details"], c.details);
        EXPECT_EQ(activity["assets"]["large_text"], c.details);
        EXPECT_EQ(activity["state"], c.state);
        for (const auto& text : {activity["details"], activity["state"], activity["assets"]["large_text"]}) {
            EXPECT_GE(units(text), 2U);
            EXPECT_LE(units(text), 128U);
        }
    }
    // "Editing " and 60 emoji are 128 units; one more does not fit.
    const auto studio = studio_activity(repeat(emoji, 61), 1);
    EXPECT_EQ(studio["state"], "Editing " + repeat(emoji, 60));
    EXPECT_EQ(units(studio["state"]), 128U);
}

TEST(StudioActivity, WithAndWithoutPlaceName) {
    const std::string common_head =
        R"({"assets":{"large_image":")" + icon +
        R"(","large_text":"Korvale"},"buttons":[{"label":"Visit Korvale","url":")" + site +
        R"("}],"details":"Korvale Studio","state":")";
    EXPECT_EQ(compact_json(studio_activity("My Place", 42)),
              common_head + R"(Editing My Place","timestamps":{"start":42}})");
    EXPECT_EQ(compact_json(studio_activity(std::nullopt, 42)),
              common_head + R"(In the editor","timestamps":{"start":42}})");
}

TEST(DiscordPayloads, HandshakeCommandsAndClose) {
    EXPECT_EQ(handshake_payload("1318412450297282560"), R"({"client_id":"1318412450297282560","v":1})");
    EXPECT_EQ(
        set_activity_payload(nullptr, 4242, "0f8fad5b-d9cb-469f-a165-70867728950e"),
        R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(set_activity_payload(nlohmann::json{{"details", "x"}}, 4294967295U, "n"),
              R"({"args":{"activity":{"details":"x"},"pid":4294967295},"cmd":"SET_ACTIVITY","nonce":"n"})");
    EXPECT_EQ(close_payload(), "{}");
}

TEST(DiscordFrame, LittleEndianHeaderThenPayload) {
    EXPECT_EQ(encode_discord_frame(DiscordOpcode::Close, "{}"), std::string("\x02\0\0\0\x02\0\0\0{}", 10));
    const std::string long_payload(0x0102, 'x');
    const std::string frame = encode_discord_frame(DiscordOpcode::Command, long_payload);
    EXPECT_EQ(frame.substr(0, 8), std::string("\x01\0\0\0\x02\x01\0\0", 8));
    const auto header = decode_discord_header(std::string("\x00\x00\x00\x00\xF0\xFF\xFF\xFF", 8));
    EXPECT_EQ(header.opcode, 0U);
    EXPECT_EQ(header.length, 0xFFFFFFF0U);
}

TEST(DiscordFrame, ReplyMustBeUtf8Json) {
    EXPECT_TRUE(is_discord_reply_payload(R"({"cmd":"DISPATCH","evt":"READY"})"));
    EXPECT_TRUE(is_discord_reply_payload("\"\xC3\xA9\""));
    EXPECT_TRUE(is_discord_reply_payload(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_FALSE(is_discord_reply_payload(""));
    EXPECT_FALSE(is_discord_reply_payload("{not json"));
    EXPECT_FALSE(is_discord_reply_payload("\"\xFF\""));
    EXPECT_FALSE(is_discord_reply_payload("{} {}"));
}

TEST(Uuid, VersionFourInLowerCaseHex) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(0xFF);
    EXPECT_EQ(format_uuid_v4(bytes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    bytes.fill(0x00);
    EXPECT_EQ(format_uuid_v4(bytes), "00000000-0000-4000-8000-000000000000");
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(format_uuid_v4(bytes), "00112233-4455-4677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace korvale::core
