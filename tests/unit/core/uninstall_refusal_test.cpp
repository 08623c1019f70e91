#include "core/uninstall_refusal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(UninstallRefusal, SaysWhatToClose) {
    struct Case {
        RunningInstall running;
        std::optional<std::string> message;
    };
    const std::string player = R"(C:\R\Korvale\clients\2021\VantorPlayer.exe)";
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{.player_watcher = true, .programs_below_root = {player}},
         "Korvale cannot be uninstalled while a game started from it runs. Close the game and try again."},
        {{.headless_launch = true},
         "Korvale cannot be uninstalled while a launch is under way. Wait for it to finish and try again."},
        {{.launch_under_way = true},
         "Korvale cannot be uninstalled while a launch is under way. Wait for it to finish and try again."},
        {{.programs_below_root = {player}},
         "Korvale cannot be uninstalled while VantorPlayer.exe runs from its folder. Close it and try again."},
        {{.programs_below_root = {player, "C:/R/Korvale/Studio/2021/VantorStudio.exe"}},
         "Korvale cannot be uninstalled while VantorPlayer.exe and 1 other program run from its folder. Close them "
         "and try again."},
        {{.programs_below_root = {player, player, player}},
         "Korvale cannot be uninstalled while VantorPlayer.exe and 2 other programs run from its folder. Close "
         "them and try again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uninstall_refusal(c.running), c.message);
    }
}

TEST(UninstallRefusal, TheRepairIsRefusedForTheSameReasonsInItsOwnWords) {
    EXPECT_EQ(repair_refusal({}), std::nullopt);
    EXPECT_EQ(repair_refusal({.player_watcher = true}),
              "Korvale cannot be repaired while a game started from it runs. Close the game and try again.");
    EXPECT_EQ(repair_refusal({.programs_below_root = {R"(C:\R\Korvale\clients\2021\VantorPlayer.exe)"}}),
              "Korvale cannot be repaired while VantorPlayer.exe runs from its folder. Close it and try again.");
}

}  // namespace
}  // namespace korvale::core
