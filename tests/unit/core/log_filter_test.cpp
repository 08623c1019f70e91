#include "core/log_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

constexpr std::string_view root = "Korvale_bootstrapper";
constexpr std::string_view rpc = "Korvale_bootstrapper::rpc";
constexpr std::string_view rpc_ipc = "Korvale_bootstrapper::rpc::ipc";
constexpr std::string_view rpcx = "Korvale_bootstrapper::rpcx";

TEST(ParseLogFilter, GivesEachTargetTheLevelOfItsClosestDirective) {
    struct Case {
        std::string text;
        LogLevel root, rpc, rpc_ipc, rpcx;
    };
    using L = LogLevel;
    const std::vector<Case> cases = {
        {"", L::info, L::info, L::info, L::info},
        {" , ,", L::info, L::info, L::info, L::info},
        {"warn", L::warn, L::warn, L::warn, L::warn},
        {"WARNING", L::warn, L::warn, L::warn, L::warn},
        {"Debug,error", L::error, L::error, L::error, L::error},
        {"Korvale_bootstrapper::rpc=debug", L::info, L::debug, L::debug, L::info},
        {"off,Korvale_bootstrapper::rpc", L::off, L::trace, L::trace, L::off},
        {"Korvale_bootstrapper::rpc=", L::info, L::trace, L::trace, L::info},
        {"Korvale_bootstrapper=error, Korvale_bootstrapper::rpc = TRACE", L::error, L::trace, L::trace,
         L::error},
        {"Korvale_bootstrapper::rpc=trace,Korvale_bootstrapper=off", L::off, L::trace, L::trace, L::off},
        {"Korvale_bootstrapper::rpc=warn,Korvale_bootstrapper::rpc=debug", L::info, L::debug, L::debug,
         L::info},
        {"Korvale_bootstrapper::rpc::ipc=off,error", L::error, L::error, L::off, L::error},
        {"Korvale=off", L::info, L::info, L::info, L::info},
        {"Korvale_bootstrapper::rpc=loud,=debug,a=b=c,warn", L::warn, L::warn, L::warn, L::warn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const LogFilter filter = parse_log_filter(c.text);
        EXPECT_EQ(filter.level_for(root), c.root);
        EXPECT_EQ(filter.level_for(rpc), c.rpc);
        EXPECT_EQ(filter.level_for(rpc_ipc), c.rpc_ipc);
        EXPECT_EQ(filter.level_for(rpcx), c.rpcx);
    }
}

TEST(ParseLogStyle, KnowsAlwaysAndNeverOnly) {
    EXPECT_EQ(parse_log_style("always"), LogStyle::always);
    EXPECT_EQ(parse_log_style("never"), LogStyle::never);
    for (const std::string_view text : {"auto", "", "Always", "yes"})
        EXPECT_EQ(parse_log_style(text), LogStyle::auto_);
}

}  // namespace
}  // namespace korvale::core
