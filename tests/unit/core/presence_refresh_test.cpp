#include "core/presence_refresh.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/play_loop.h"

namespace korvale::core {
namespace {

// A Discord side whose answers the test scripts; it writes down every call.
class ScriptedChannel final : public ActivityChannel {
public:
    bool open = true;
    bool connected = true;  // false: Discord broke the connection since the last call
    bool connect_result = true;
    bool reconnect_result = true;
    std::deque<bool> publish_results;  // empty: every publish succeeds
    std::vector<std::string> calls;

    bool is_open() const override { return open; }
    bool still_connected() override {
        if (connected) return true;
        calls.push_back("lost");
        return false;
    }
    bool connect_fresh() override {
        calls.push_back("connect_fresh");
        open = connect_result;
        return open;
    }
    bool publish(const PresenceInfo& info) override {
        calls.push_back("publish " + info.name.value_or("<generic>"));
        if (publish_results.empty()) return true;
        const bool ok = publish_results.front();
        publish_results.pop_front();
        return ok;
    }
    bool reconnect() override {
        calls.push_back("reconnect");
        connected = reconnect_result;
        return reconnect_result;
    }
    void disable() override {
        calls.push_back("disable");
        open = false;
    }
};

const PresenceInfo obby{.name = "Obby", .playing = 1};
const PresenceInfo tower{.name = "Tower"};

using Calls = std::vector<std::string>;

TEST(PresenceRefresh, SendsOnlyWhatChanged) {
    ScriptedChannel channel;
    std::optional<PresenceInfo> last;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::unchanged);
    EXPECT_EQ(refresh_presence(channel, tower, last), RefreshOutcome::sent);
    EXPECT_EQ(channel.calls, (Calls{"publish Obby", "publish Tower"}));
    EXPECT_EQ(last, tower);
}

TEST(PresenceRefresh, NoAnswerKeepsTheLastActivityOrSendsTheGenericOneOnce) {
    ScriptedChannel channel;
    std::optional<PresenceInfo> last;
    EXPECT_EQ(refresh_presence(channel, std::nullopt, last), RefreshOutcome::sent);
    EXPECT_EQ(refresh_presence(channel, std::nullopt, last), RefreshOutcome::unchanged);
    EXPECT_EQ(last, PresenceInfo{});
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(refresh_presence(channel, std::nullopt, last), RefreshOutcome::unchanged);
    EXPECT_EQ(channel.calls, (Calls{"publish <generic>", "publish Obby"}));
}

TEST(PresenceRefresh, UnreachableDiscordIsTriedAgainAndThenGetsTheCurrentActivity) {
    ScriptedChannel channel;
    channel.open = false;
    channel.connect_result = false;
    std::optional<PresenceInfo> last = obby;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::unreachable);
    EXPECT_EQ(last, obby);
    channel.connect_result = true;
    // Unchanged, yet sent: the Discord just reached shows nothing of it.
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(channel.calls, (Calls{"connect_fresh", "connect_fresh", "publish Obby"}));
}

TEST(PresenceRefresh, OneReconnectAfterAFailedSendThenDisabled) {
    struct Case {
        const char* what;
        std::deque<bool> publish_results;
        bool reconnect_result;
        RefreshOutcome outcome;
        Calls calls;
        std::optional<PresenceInfo> last_after;
    };
    const std::vector<Case> cases = {
        {"the resend works",
         {false, true},
         true,
         RefreshOutcome::sent,
         {"publish Tower", "reconnect", "publish Tower"},
         tower},
        {"the resend fails",
         {false, false},
         true,
         RefreshOutcome::disabled,
         {"publish Tower", "reconnect", "publish Tower", "disable"},
         obby},
        {"the reconnect fails",
         {false},
         false,
         RefreshOutcome::disabled,
         {"publish Tower", "reconnect", "disable"},
         obby},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedChannel channel;
        channel.publish_results = c.publish_results;
        channel.reconnect_result = c.reconnect_result;
        std::optional<PresenceInfo> last = obby;
        EXPECT_EQ(refresh_presence(channel, tower, last), c.outcome);
        EXPECT_EQ(channel.calls, c.calls);
        EXPECT_EQ(last, c.last_after);
        EXPECT_EQ(channel.open, c.outcome != RefreshOutcome::disabled);
    }
}

TEST(PresenceRefresh, DisabledAfterFailuresComesBackFreshAtTheNextRefresh) {
    ScriptedChannel channel;
    channel.publish_results = {false, false};
    std::optional<PresenceInfo> last;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::disabled);
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(channel.calls, (Calls{"publish Obby", "reconnect", "publish Obby", "disable", "connect_fresh",
                                    "publish Obby"}));
}

TEST(PresenceRefresh, ABrokenConnectionIsReopenedAndGetsTheUnchangedActivity) {
    ScriptedChannel channel;
    std::optional<PresenceInfo> last;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    channel.connected = false;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::unchanged);
    EXPECT_EQ(channel.calls, (Calls{"publish Obby", "lost", "reconnect", "publish Obby"}));
    EXPECT_EQ(last, obby);

    // No Discord to reconnect to: let go, and come back fresh at a later refresh.
    channel.connected = false;
    channel.reconnect_result = false;
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::unreachable);
    EXPECT_FALSE(channel.open);
    EXPECT_EQ(refresh_presence(channel, obby, last), RefreshOutcome::sent);
    EXPECT_EQ(channel.calls, (Calls{"publish Obby", "lost", "reconnect", "publish Obby", "lost", "reconnect",
                                    "disable", "connect_fresh", "publish Obby"}));
}

// The play loop with a client that runs for a given number of seconds; a refresh may outlast it.
class CountingLoop final : public PlayLoopPorts {
public:
    explicit CountingLoop(int runs_for, int refresh_seconds = 0)
        : runs_for_(runs_for), refresh_seconds_(refresh_seconds) {}
    std::vector<int> refreshed_at;  // seconds passed before each refresh
    int slept = 0;
    int passed = 0;

    bool client_exited() override { return passed >= runs_for_; }
    void refresh_presence() override {
        refreshed_at.push_back(passed);
        passed += refresh_seconds_;
    }
    void sleep_one_second() override {
        ++slept;
        ++passed;
    }

private:
    int runs_for_;
    int refresh_seconds_;
};

TEST(PlayLoop, RefreshesOnTheFirstTickThenEveryThirtyUntilTheClientExits) {
    CountingLoop loop(95);
    run_play_loop(loop);
    EXPECT_EQ(loop.refreshed_at, (std::vector<int>{0, 30, 60, 90}));
    EXPECT_EQ(loop.slept, 95);

    CountingLoop gone(0);
    run_play_loop(gone);
    EXPECT_TRUE(gone.refreshed_at.empty());
}

TEST(PlayLoop, AShorterRefreshIntervalKeepsTheFirstTickAndTheRules) {
    CountingLoop loop(10, 1);
    run_play_loop(loop, 3);
    EXPECT_EQ(loop.refreshed_at, (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(loop.passed, 10);
    EXPECT_EQ(loop.slept, 7);
}

TEST(PlayLoop, AClientThatExitsDuringARefreshEndsTheLoopWithoutASleep) {
    CountingLoop loop(36, 4);
    run_play_loop(loop);
    EXPECT_EQ(loop.refreshed_at, (std::vector<int>{0, 34}));
    EXPECT_EQ(loop.passed, 38);
    EXPECT_EQ(loop.slept, 30);
}

}  // namespace
}  // namespace korvale::core
