#include "core/modern_join.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvale::core {
namespace {

using Records = std::vector<std::pair<JoinRecordLevel, std::string>>;
constexpr auto info = JoinRecordLevel::info;
constexpr auto warn = JoinRecordLevel::warn;
constexpr auto error = JoinRecordLevel::error;

// A client and its logs on a clock that only moves when the join sleeps.
struct World final : JoinPorts {
    std::map<std::string, int> marker_from;                // marker -> second from which the logs hold it
    std::optional<std::pair<int, std::optional<std::uint32_t>>> exit_at;  // second, exit code if known
    std::vector<int> poll_fails_at;
    int logs_gone_from = 1 << 30;  // LOCALAPPDATA unset from this call of logs_dir() on
    bool client_start_works = true;
    bool shell_start_works = true;

    int slept = 0;
    int logs_dir_calls = 0;
    std::vector<std::string> opened;
    Records records;

    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + slept));
    }
    void sleep_one_second() override { ++slept; }
    std::optional<std::filesystem::path> logs_dir() override {
        if (logs_dir_calls++ >= logs_gone_from) return std::nullopt;
        return std::filesystem::path("logs");
    }
    bool log_contains(const std::filesystem::path& dir, std::string_view marker) override {
        EXPECT_EQ(dir, std::filesystem::path("logs"));
        const auto found = marker_from.find(std::string(marker));
        return found != marker_from.end() && slept >= found->second;
    }
    Result<std::optional<ClientExit>> poll_client() override {
        for (const int at : poll_fails_at) {
            if (at == slept) return fail("access denied");
        }
        if (exit_at && slept >= exit_at->first) return ClientExit{exit_at->second};
        return std::optional<ClientExit>();
    }
    Result<void> open_through_client() override {
        opened.push_back("client at " + std::to_string(slept));
        if (!client_start_works) return fail("The system cannot find the file specified.");
        return {};
    }
    Result<void> open_through_shell() override {
        opened.push_back("shell at " + std::to_string(slept));
        if (!shell_start_works) return fail("no shell");
        return {};
    }
    void record(JoinRecordLevel level, std::string text) override {
        records.emplace_back(level, std::move(text));
    }
};

const std::string reached = "2026 client reached LuaApp; forwarding the place join";
const std::string skipped = "client did not reach LuaApp; skipped automatic join for place 1818";
const std::string forwarded = "forwarded modern place join for place 1818";
const std::string not_joined = "2026 client did not join from the deeplink; forwarding the place join";

TEST(ModernJoin, ClientThatJoinsByItselfGetsNothingForwarded) {
    for (const char* join_marker : {"Joining game", "stage:UGCGame)"}) {
        SCOPED_TRACE(join_marker);
        World world;
        world.marker_from = {{"stage:LuaApp)", 5}, {join_marker, 12}};
        EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::joined);
        EXPECT_EQ(world.records, (Records{{info, reached}, {info, "2026 client joined from the deeplink"}}));
        EXPECT_TRUE(world.opened.empty());
        EXPECT_EQ(world.slept, 12);
    }
}

TEST(ModernJoin, ClientThatNeverJoinsGetsTheDeeplinkAfterThirtySeconds) {
    World world;
    world.marker_from = {{"stage:LuaApp)", 2}};
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::forwarded);
    EXPECT_EQ(world.records, (Records{{info, reached}, {warn, not_joined}, {info, forwarded}}));
    EXPECT_EQ(world.opened, (std::vector<std::string>{"client at 32"}));
}

TEST(ModernJoin, ClientThatExitsBeforeLuaAppIsSkippedWithItsStatus) {
    struct Case {
        std::optional<std::uint32_t> code;
        std::string status;
    };
    for (const auto& c : std::vector<Case>{{3, "exit code: 3"},
                                           {0, "exit code: 0"},
                                           {0xC0000005, "exit code: 0xc0000005"},
                                           {0x7FFFFFFF, "exit code: 2147483647"},
                                           // Ended, though the system would not tell its code.
                                           {std::nullopt, "exit code unknown"}}) {
        SCOPED_TRACE(c.status);
        World world;
        world.exit_at = std::pair<int, std::optional<std::uint32_t>>{4, c.code};
        world.marker_from = {{"stage:LuaApp)", 4}};  // the client is tested before the logs
        EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::skipped);
        EXPECT_EQ(world.records,
                  (Records{{warn, "2026 client exited before LuaApp (status " + c.status + ")"},
                           {error, skipped}}));
        EXPECT_TRUE(world.opened.empty());
    }
}

TEST(ModernJoin, ClientThatExitsDuringTheSecondWaitGetsTheDeeplinkAtOnce) {
    World world;
    world.marker_from = {{"stage:LuaApp)", 1}};
    world.exit_at = std::pair<int, std::optional<std::uint32_t>>{7, 0};
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::forwarded);
    EXPECT_EQ(world.records, (Records{{info, reached}, {info, forwarded}}));
    EXPECT_EQ(world.opened, (std::vector<std::string>{"client at 7"}));
}

TEST(ModernJoin, ShellRouteWhenTheClientExecutableCannotBeStarted) {
    World world;
    world.marker_from = {{"stage:LuaApp)", 0}};
    world.exit_at = std::pair<int, std::optional<std::uint32_t>>{3, 0};
    world.client_start_works = false;
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::forwarded);
    EXPECT_EQ(
        world.records,
        (Records{{info, reached},
                 {warn,
                  "could not hand the join to the client exe (The system cannot find the file specified.); "
                  "using the shell"},
                 {info, forwarded}}));
    EXPECT_EQ(world.opened, (std::vector<std::string>{"client at 3", "shell at 3"}));

    World neither;
    neither.marker_from = {{"stage:LuaApp)", 0}};
    neither.exit_at = std::pair<int, std::optional<std::uint32_t>>{3, 0};
    neither.client_start_works = false;
    neither.shell_start_works = false;
    EXPECT_EQ(forward_modern_join(neither, "1818"), JoinOutcome::failed);
    EXPECT_EQ(
        neither.records.back(),
        std::make_pair(error, std::string("could not forward modern place join for place 1818: no shell")));
}

TEST(ModernJoin, WithoutLocalAppDataNothingWaits) {
    World world;
    world.logs_gone_from = 0;
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::skipped);
    EXPECT_EQ(world.records,
              (Records{{warn, "LOCALAPPDATA is unavailable; cannot wait for the 2026 client before joining"},
                       {error, skipped}}));
    EXPECT_EQ(world.slept, 0);

    // Gone by the second wait: the join is forwarded straight away.
    World later;
    later.marker_from = {{"stage:LuaApp)", 3}};
    later.logs_gone_from = 1;
    EXPECT_EQ(forward_modern_join(later, "1818"), JoinOutcome::forwarded);
    EXPECT_EQ(later.records, (Records{{info, reached}, {info, forwarded}}));
    EXPECT_EQ(later.opened, (std::vector<std::string>{"client at 3"}));
}

TEST(ModernJoin, GivesUpAfterThreeMinutesWithoutLuaApp) {
    World world;
    world.marker_from = {{"Joining game", 0}};  // a join line alone does not count as the stage
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::skipped);
    EXPECT_EQ(world.records, (Records{{error, skipped}}));
    EXPECT_EQ(world.slept, 180);
}

TEST(ModernJoin, FailingPollsAreReportedInTheFirstWaitAndIgnoredInTheSecond) {
    World world;
    world.marker_from = {{"stage:LuaApp)", 1}};
    world.poll_fails_at = {0, 1, 2, 3};
    EXPECT_EQ(forward_modern_join(world, "1818"), JoinOutcome::forwarded);
    EXPECT_EQ(world.records, (Records{{warn, "could not check 2026 client status: access denied"},
                                      {warn, "could not check 2026 client status: access denied"},
                                      {info, reached},
                                      {warn, not_joined},
                                      {info, forwarded}}));
}

}  // namespace
}  // namespace korvale::core
