#include "core/player_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(PlayerLog, NamesThatCount) {
    struct Case {
        std::string name;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"Player_1.log", true},       {"player_2.LOG", true},      {"20261219T101500Z_player_42.log", true},
        {"XPLAYERX.Log", true},       {".player.log", true},       {"studio_1.log", false},
        {"player_1.txt", false},      {"player_1.log.txt", false}, {"player_1.logs", false},
        {"player_1", false},          {"player.log.", false},      {"play_er.log", false},
        {"Player\xC3\xA9.log", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_player_log_name(c.name), c.counts);
    }
}

TEST(PlayerLog, NewestWrittenSinceWinsFirstListedOnTies) {
    const std::vector<LogFolderEntry> entries = {
        {"player_old.log", 90},                                  // before since
        {"player_a.log", 150},         {"studio_new.log", 900},  // not a player log
        {"player_dir.log", 800, true},                           // a folder
        {"player_b.log", 200},         {"player_c.log", 200},    // same time as b, listed later
        {"notes.txt", 1000},
    };
    EXPECT_EQ(newest_player_log(entries, 100), 4U);
    EXPECT_EQ(newest_player_log(entries, 200), 4U);
    EXPECT_EQ(newest_player_log(entries, 150), 4U);
    EXPECT_EQ(newest_player_log(entries, 201), std::nullopt);
    EXPECT_EQ(newest_player_log(std::span(entries).first(2), 90), 1U);
    EXPECT_EQ(newest_player_log(std::span(entries).first(1), 90), 0U);
    EXPECT_EQ(newest_player_log({}, 0), std::nullopt);
}

TEST(PlayerLog, MarkerFoundInChunksAcrossTheirBoundaries) {
    const std::string marker = "stage:LuaApp)";
    struct Case {
        const char* what;
        std::string text;
        std::size_t chunk;
        std::optional<std::size_t> fail_after;  // bytes delivered before a read fails
        bool found;
    };
    const std::string filler(40, '.');
    const std::vector<Case> cases = {
        {"at the start", marker + filler, 8, {}, true},
        {"split by every chunk boundary", filler + marker + filler, 5, {}, true},
        {"split by one boundary", std::string(7, '.') + marker, 8, {}, true},
        {"at the very end", filler + marker, 1 << 20, {}, true},
        {"chunks of one byte", filler + marker + filler, 1, {}, true},
        {"among bytes that are not UTF-8", "\xFF\xC3" + marker + "\xE2\x82", 3, {}, true},
        {"only nearly", filler + "stage:LuaApp" + filler + "tage:LuaApp)", 6, {}, false},
        {"empty", "", 8, {}, false},
        {"a read that fails before the marker", filler + marker, 8, 24, false},
        {"a read that fails after it", marker + filler, 8, 24, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t at = 0;
        std::size_t largest = 0;
        const ChunkReader read = [&](std::span<char> buffer) -> std::optional<std::size_t> {
            largest = std::max(largest, buffer.size());
            if (c.fail_after && at >= *c.fail_after) return std::nullopt;
            const std::size_t n = std::min(buffer.size(), c.text.size() - at);
            std::copy_n(c.text.data() + at, n, buffer.data());
            at += n;
            return n;
        };
        EXPECT_EQ(chunks_contain(read, marker, c.chunk), c.found);
        // Memory stays at one chunk whatever the text's size.
        EXPECT_LE(largest, c.chunk);
    }
}

TEST(PlayerLog, SinceIsThreeSecondsEarlierUnlessThatGoesBelowZero) {
    EXPECT_EQ(log_probe_since(130'000'000), 100'000'000U);
    EXPECT_EQ(log_probe_since(30'000'000), 0U);
    EXPECT_EQ(log_probe_since(29'999'999), 29'999'999U);
    EXPECT_EQ(log_probe_since(0), 0U);
}

}  // namespace
}  // namespace korvale::core
